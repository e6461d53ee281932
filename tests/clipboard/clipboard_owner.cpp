// Another application for the X11 tests: takes the CLIPBOARD with several formats at once,
// in the order given, and keeps it until it is ended.
//
//   clipboard_owner MIME=VALUE | MIME=@FILE ...
//
// Prints "ready" once it owns the clipboard.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    auto *mime = new QMimeData;
    const QStringList args = app.arguments().mid(1);
    for (const QString &arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        if (eq <= 0) {
            std::fprintf(stderr, "clipboard_owner: bad argument\n");
            return 2;
        }
        const QString type = arg.left(eq);
        const QString value = arg.mid(eq + 1);
        QByteArray bytes = value.toUtf8();
        if (value.startsWith(u'@')) {
            QFile f(value.mid(1));
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "clipboard_owner: cannot read a file\n");
                return 2;
            }
            bytes = f.readAll();
        }
        mime->setData(type, bytes);
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
