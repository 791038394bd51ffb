#include "IPinput.h"
#include "KivoApplication.h"
#include "UserFile.h"
#include "main.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput(frmKivo, UserFile::DefaultPath());
    if (!frmKivo.FormShow(frmIPInput))
        return 0;
    frmKivo.show();
    return application.exec();
}
