#pragma once

#include "ChatClient.h"

#include <QMainWindow>

#include <functional>

class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class MessagePane;
class TfrmAbout;
class TfrmIPInput;
class TfrmUserOption;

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

    // The dialogs the menu opens; they are created after this window.
    void UseDialogs(TfrmAbout& frmAbout, TfrmUserOption& frmUserOption);

    ChatClient& client() { return cskKivo; }
    bool isConnectRequested() const { return ConnectRequested; }

    // Asks where to save the messages, given the previous answer; empty when cancelled.
    // Runs svdKivo unless replaced.
    using SavePathChooser = std::function<QString(const QString& previousPath)>;
    void setSavePathChooser(SavePathChooser chooser) { m_chooseSavePath = std::move(chooser); }
    QFileDialog* saveDialog() const { return svdKivo; }

signals:
    // A chat line arrived while the window was not active: the desktop was asked to draw
    // attention to it.
    void attentionRequested();

public slots:
    void SendData();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupControls();
    void SetupMenu();
    QString RunSaveDialog(const QString& previousPath);
    void FitSaveDialogColumns();
    void mnuKivoMemoSaveClick();
    void mnuKivoExitClick();
    void mnuKivoUserOptionClick();
    void mnuKivoKivoHelpClick();
    void mnuKivoAboutClick();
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
    MessagePane* memMessage = nullptr;
    QPlainTextEdit* memMember = nullptr;
    QFileDialog* svdKivo = nullptr;
    TfrmAbout* m_frmAbout = nullptr;
    TfrmUserOption* m_frmUserOption = nullptr;
    SavePathChooser m_chooseSavePath;
    QString m_previousSavePath;
    bool m_shownBefore = false;
};
