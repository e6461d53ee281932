// "Another application" for the Wayland paste tests: one line edit in a window whose app id is
// the first argument. Prints, one line each: "ready" once it has the keyboard focus,
// "key <ctrl> <shift> <text>" for each press of the V key (with the modifiers held, 0 or 1),
// "text <text>" whenever the edit's text changes. Runs on Qt's Wayland platform.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

class Edit : public QLineEdit
{
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_V)
            say(QStringLiteral("key %1 %2 v")
                    .arg(int(bool(event->modifiers() & Qt::ControlModifier)))
                    .arg(int(bool(event->modifiers() & Qt::ShiftModifier))));
        QLineEdit::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        say(QStringLiteral("ready"));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                                 : QStringLiteral("paste-target"));
    Edit edit;
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString &t) { say("text " + t); });
    edit.setWindowTitle(QStringLiteral("Paste target"));
    edit.resize(400, 60);
    edit.show();
    return app.exec();
}
