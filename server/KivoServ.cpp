#include "InputMethodGuard.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ProgramIcon.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    new InputMethodGuard(application);
    application.setWindowIcon(ProgramIcon(QStringLiteral("kivoserv")));
    application.setDesktopFileName(QStringLiteral("kivoserv"));
    TfrmServer frmServer;
    frmServer.show();
    return application.exec();
}
