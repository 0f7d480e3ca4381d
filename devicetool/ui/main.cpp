#include "Dialogs.h"
#include "EditionInfo.h"
#include "Shell.h"
#include "frmMain.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const tidewell::EditionInfo& info = tidewell::edition();
    QApplication::setApplicationName(info.program);
    // Lets the desktop match the window to its installed entry and icon.
    QGuiApplication::setDesktopFileName(info.program);
    QApplication::setApplicationVersion(info.version);
    QApplication::setWindowIcon(tidewell::programIcon());
    platform::setProgramTitle(info.title);
    // The windows are laid out in pixels for a 12-pixel font.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(platform::withChineseFamily(font));

    tidewell::frmMain window;
    window.show();
    return app.exec();
}
