#include "Kivoerv.h"
#include "KivoApplication.h"

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    TfrmServer frmServer;
    frmServer.show();
    return application.exec();
}
