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
    app.setFont(platform::withChineseFamily(font));
    platform::setProgramTitle(sms::edition().title.toString());
    FrmMain window;
    window.show();
    return app.exec();
}
