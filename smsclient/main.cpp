#include "Edition.h"
#include "FrmMain.h"
#include "Shell.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::setProgramTitle(sms::edition().title.toString());
    FrmMain window;
    window.show();
    return app.exec();
}
