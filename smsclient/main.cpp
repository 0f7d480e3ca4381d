#include "Edition.h"
#include "FrmMain.h"
#include "Shell.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The window's fixed geometry was laid out for 12-pixel text; larger
    // system fonts would clip the Chinese captions in their 17-pixel rows.
    QFont font = app.font();
    font.setPixelSize(12);
    // Every window is Chinese text: a family that holds its glyphs comes first,
    // so that no text waits for a fallback font to be looked up for it. Where
    // none of them is installed the usual family and its fallback remain.
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback"), font.family()});
    app.setFont(font);
    platform::setProgramTitle(sms::edition().title.toString());
    FrmMain window;
    window.show();
    return app.exec();
}
