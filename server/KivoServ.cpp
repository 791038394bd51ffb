#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ProgramIcon.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    application.setWindowIcon(ProgramIcon(QStringLiteral("kivoserv")));
    application.setDesktopFileName(QStringLiteral("kivoserv"));
    TfrmServer frmServer;
    frmServer.show();
    return application.exec();
}
