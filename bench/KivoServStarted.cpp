// KivoServ as a person starts it, with its 開始 pressed at once, so the benchmark can
// measure the window program itself. Error boxes go to standard error instead of waiting
// for an OK nobody presses: a reset by a departing load client must not stop the run.
#include "Cp932.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ModalMessage.h"

#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    ModalMessage::setInterceptor([](ModalMessage::Kind, const QString& text, QWidget*) {
        std::fprintf(stderr, "KivoServ: %s\n", text.toLocal8Bit().constData());
    });
    TfrmServer frmServer;
    frmServer.show();
    frmServer.findChild<QPushButton*>(QStringLiteral("btnOpen"))->click();
    if (!frmServer.core().isListening()) {
        std::fprintf(
            stderr, "KivoServ: not listening: %s\n",
            SocketOptions::failureText(frmServer.core().startFailure()).toLocal8Bit().constData());
        return 1;
    }
    return application.exec();
}
