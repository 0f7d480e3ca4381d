// The yardstick of the start-up benchmark: the least a Qt Widgets program does
// to put a window on the screen. One empty top-level widget of the
// configuration tool's size, shown, and the event loop.
// With --text it also shows one label of Chinese text: the font machinery that
// every window of these programs needs before its first frame.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(606, 381);
    if (QCoreApplication::arguments().contains(QStringLiteral("--text")))
        (new QLabel(QStringLiteral("NC设备"), &window))->move(8, 8);
    window.show();
    return app.exec();
}
