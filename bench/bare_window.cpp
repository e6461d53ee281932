// The baseline of start_bench: a bare Qt Widgets window, built with the project's flags and
// started the same way as tallybird. It shows one empty window titled "bare" and waits.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(480, 640);
    window.show();
    return app.exec();
}
