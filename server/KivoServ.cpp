#include "Cp932.h"
#include "InputMethodGuard.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ModalMessage.h"
#include "ProgramIcon.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    if (!Cp932::isAvailable()) {
        ModalMessage::reportError(QString::fromLatin1(Cp932::MissingConverterText));
        return 1;
    }
    new InputMethodGuard(application);
    application.setWindowIcon(programIcon(QStringLiteral("kivoserv")));
    application.setDesktopFileName(QStringLiteral("kivoserv"));
    TfrmServer frmServer;
    frmServer.show();
    return application.exec();
}
