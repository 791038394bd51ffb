/*
 * Builds the application, the main window and its dialogs, and enters the event loop only if
 * FormShow(), given the first dialog, returns true.
 */
#include "About.h"
#include "IPinput.h"
#include "InputMethodGuard.h"
#include "KivoApplication.h"
#include "LanDiscovery.h"
#include "ProgramIcon.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "main.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    if (!KivoApplication::canConvertCp932())
        return 1;
    new InputMethodGuard(application);
    application.setWindowIcon(programIcon(QStringLiteral("kivo")));
    application.setDesktopFileName(QStringLiteral("kivo"));
    const UserSettings settings = UserSettings::forThisUser();
    // Finds servers on the LAN for the two dialogs' address boxes, while one is shown.
    LanDiscovery lan;
    TfrmKivo frmKivo;
    frmKivo.keepOptionsIn(settings.optionsPath());
    TfrmIPInput frmIPInput(settings);
    frmKivo.listenTo(frmIPInput);
    // lan is declared before the dialog and so destroyed after it, as offerServers() requires.
    frmIPInput.offerServers(lan);
    // This dialog and the next take frmKivo's address, so they are declared after it: destruction
    // runs in reverse and ends them while it still exists.
    TfrmAbout frmAbout(&frmKivo);
    TfrmUserOption frmUserOption(settings, &frmKivo);
    frmUserOption.offerServers(lan);
    frmKivo.useDialogs(frmAbout, frmUserOption);
    if (!frmKivo.FormShow(frmIPInput))
        return 0;
    frmKivo.show();
    return application.exec();
}
