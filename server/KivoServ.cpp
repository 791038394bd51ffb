/*
 * Shows the server's window and runs the event loop; listening waits for the window's open button.
 */
#include "InputMethodGuard.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ProgramIcon.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    if (!KivoApplication::canConvertCp932())
        return 1;
    new InputMethodGuard(application);
    application.setWindowIcon(programIcon(QStringLiteral("kivoserv")));
    application.setDesktopFileName(QStringLiteral("kivoserv"));
    // Declared after the application, so it is destroyed first, as widgets must be.
    TfrmServer frmServer;
    frmServer.show();
    return application.exec();
}
