#include <protocol/sms/Edition.h>
#include <translations/Translations.h>
#include <ui/FrmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstring>

namespace {

// "--version" prints the program and its version and ends the run before any
// window or socket exists, so that it also answers without a display.
bool printVersionIfAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", qPrintable(sms::edition().program.toString()),
                        qPrintable(sms::edition().version.toString()));
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (printVersionIfAsked(argc, argv))
        return 0;
    QApplication app(argc, argv);
    nc::installTranslators();
    QApplication::setApplicationVersion(sms::edition().version.toString());
    // The window's fixed geometry was laid out for 12-pixel text; larger
    // system fonts would clip the Chinese captions in their 17-pixel rows.
    QFont font = app.font();
    font.setPixelSize(12);
    app.setFont(platform::withChineseFamily(font));
    platform::setProgramTitle(FrmMain::programTitle());
    FrmMain window;
    window.show();
    return app.exec();
}
