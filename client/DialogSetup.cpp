/*
 * Holds the window setup and the entry rules for dialogs that ask for an address and a user ID.
 * fillFromUserFile() puts stored values into the two boxes, and bothFilled() only tests that they
 * hold text. confirmComplete() leaves the verdict to UserFile, where an empty message means
 * complete.
 */
#include "DialogSetup.h"

#include "JapaneseFont.h"
#include "ModalMessage.h"
#include "UserFile.h"
#include "UserSettings.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

void setupFixedDialog(QDialog& dialog, QPoint place)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Freezes the size the dialog has now, so its form must be laid out before this call.
    dialog.setFixedSize(dialog.size());
    dialog.setFont(japaneseUiFont());
    dialog.move(place);
}

bool isEnterPress(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // The cast is valid only because the event type was checked first.
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool fillFromUserFile(QWidget& dialog, const UserSettings& settings, QLineEdit& txtIP,
                      QLineEdit& txtUserID)
{
    QString address;
    QString userID;
    QString error;
    UserFile::GetUserFile(settings.readPath(), address, userID, &error);
    // Checked before either box is touched, so a failed read cannot leave one box new and the
    // other old.
    if (!error.isEmpty()) {
        ModalMessage::reportError(&dialog, error);
        return false;
    }
    txtIP.setText(address);
    txtUserID.setText(userID);
    return true;
}

bool bothFilled(const QLineEdit& txtIP, const QLineEdit& txtUserID)
{
    return !txtIP.text().isEmpty() && !txtUserID.text().isEmpty();
}

bool confirmComplete(QWidget& dialog, const QString& address, const QString& userID)
{
    const QString message = UserFile::getErrorMessage(address, userID);
    if (!message.isEmpty())
        ModalMessage::show(&dialog, message);
    return message.isEmpty();
}
