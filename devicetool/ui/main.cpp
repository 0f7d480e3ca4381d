#include <translations/Translations.h>
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstring>

namespace {

// "--version" prints the program and its version and ends the run before any
// window or socket exists: the window's start broadcasts a search, which a
// question about the version must not.
bool printVersionIfAsked(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            const tidewell::EditionInfo& info = tidewell::edition();
            std::printf("%s %s\n", qPrintable(info.program), qPrintable(info.version));
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (printVersionIfAsked(argc, argv))
        return 0;
    QApplication app(argc, argv);
    nc::installTranslators();
    const tidewell::EditionInfo& info = tidewell::edition();
    QApplication::setApplicationName(info.program);
    // Lets the desktop match the window to its installed entry and icon.
    QGuiApplication::setDesktopFileName(info.program);
    QApplication::setApplicationVersion(info.version);
    QApplication::setWindowIcon(tidewell::programIcon());
    platform::setProgramTitle(tidewell::translated(info.title));
    // The windows are laid out in pixels for a 12-pixel font.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(platform::withChineseFamily(font));

    tidewell::frmMain window;
    window.show();
    return app.exec();
}
