#include "KivoApplication.h"

#include "ModalMessage.h"

#include <exception>

KivoApplication::KivoApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool KivoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ModalMessage::reportError(QString::fromLocal8Bit(error.what()));
    }
    return false;
}
