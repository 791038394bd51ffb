#pragma once

#include "ChatClient.h"

#include <QMainWindow>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TfrmIPInput;

// frmKivo: the client's main window. Shows the chat lines and the member list, sends what is
// typed, and ends the program when the connection ends. The connection itself is the
// ChatClient's; this window only displays what it reports.
class TfrmKivo : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmKivo(QWidget* parent = nullptr);
    ~TfrmKivo() override;

    // Shows the connection dialog modally. False when it was closed without connecting:
    // the program then ends without showing this window.
    bool FormShow(TfrmIPInput& frmIPInput);

    // Called by the connection dialog.
    void ConnectServer(const QString& address, const QString& userID);

    ChatClient& client() { return cskKivo; }
    bool isConnectRequested() const { return ConnectRequested; }

public slots:
    void SendData();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetupControls();
    void txtInputChange();
    void btnInputClick();
    void cskKivoRead(const QByteArray& line);
    void ShowMembers(const QList<QByteArray>& names);
    void cskKivoDisconnect();
    void cskKivoError(int errorNumber);

    QString ServerIP;
    QString UserID;
    bool ConnectRequested = false;
    ChatClient cskKivo;

    QLabel* StatusBar1Text = nullptr;
    QLineEdit* txtInput = nullptr;
    QPushButton* btnInput = nullptr;
    QPlainTextEdit* memMessage = nullptr;
    QPlainTextEdit* memMember = nullptr;
    bool m_shownBefore = false;
};
