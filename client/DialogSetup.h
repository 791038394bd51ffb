#pragma once

#include <QPoint>
#include <QString>

class QDialog;
class QEvent;
class QLineEdit;
class QWidget;
class UserSettings;

// What the client's dialogs share: a fixed size with only a close box, the window font and
// a place of their own on the screen.
void setupFixedDialog(QDialog& dialog, QPoint place);

// True for a press of Return or of the keypad's Enter.
bool isEnterPress(const QEvent* event);

// True when both boxes hold text: the rule that enables the dialogs' action buttons.
bool bothFilled(const QLineEdit& txtIP, const QLineEdit& txtUserID);

// Shows the message for an incomplete entry over the dialog, if there is one; true when the
// entry is complete.
bool confirmComplete(QWidget& dialog, const QString& address, const QString& userID);

// Puts the settings file's address and user ID into the two boxes; both empty when the file
// cannot be opened. A file that fails while being read is reported over the dialog and the
// boxes keep what they hold; false then.
bool fillFromUserFile(QWidget& dialog, const UserSettings& settings, QLineEdit& txtIP,
                      QLineEdit& txtUserID);
