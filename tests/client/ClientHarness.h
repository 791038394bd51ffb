#pragma once

#include "IPinput.h"
#include "main.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// A client as a person starts it: the dialog filled in and sent, then the main window shown.
struct Client {
    Client(const QString& address, const QString& userID, const QString& settingsPath)
        : dialog(window, settingsPath)
    {
        dialog.show();
        dialog.findChild<QLineEdit*>(QStringLiteral("txtIP"))->setText(address);
        dialog.findChild<QLineEdit*>(QStringLiteral("txtUserID"))->setText(userID);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnIPInput")),
                          Qt::LeftButton);
        window.show();
    }
    void Type(const QString& text)
    {
        auto* input = window.findChild<QLineEdit*>(QStringLiteral("txtInput"));
        input->setFocus();
        input->insert(text); // keyClicks types ASCII only
        QTest::keyClick(input, Qt::Key_Return);
    }
    TfrmKivo window;
    TfrmIPInput dialog;
};
