#pragma once

#include "Controls.h"
#include "IPinput.h"
#include "UserSettings.h"
#include "Waits.h"
#include "Widgets.h"
#include "main.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// A client as a person starts it: the dialog filled in and sent, then the main window shown.
struct Client {
    Client(const QString& address, const QString& userID, const UserSettings& settings)
        : dialog(settings)
    {
        window.listenTo(dialog);
        dialog.show();
        Find<QLineEdit>(dialog, "txtIP")->setText(address);
        Find<QLineEdit>(dialog, "txtUserID")->setText(userID);
        QTest::mouseClick(Find<QPushButton>(dialog, "btnIPInput"), Qt::LeftButton);
        window.show();
    }
    void Type(const QString& text)
    {
        auto* input = Find<QLineEdit>(window, "txtInput");
        input->setFocus();
        input->insert(text); // keyClicks types ASCII only
        QTest::keyClick(input, Qt::Key_Return);
    }
    // Once logged in, types a line and waits until it came back: one read is one message,
    // so each line waits for the one before.
    bool Say(const QString& text)
    {
        if (!WaitUntil([this] { return !Lines(window, "memMember").isEmpty(); }))
            return false;
        const qsizetype shown = Lines(window, "memMessage").size();
        Type(text);
        return WaitUntil([&] { return Lines(window, "memMessage").size() > shown; });
    }
    TfrmKivo window;
    TfrmIPInput dialog;
};
