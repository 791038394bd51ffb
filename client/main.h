#pragma once

#include "ChatClient.h"
#include "ClientOptions.h"
#include "MessageLog.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class ArrivalNotice;
class QFileDialog;
class QLabel;
class TfrmAbout;
class TfrmIPInput;
class TfrmUserOption;
namespace Ui {
class TfrmKivo;
}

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
    // The dialog's requests call ConnectServer directly, before the dialog closes, so that
    // an error raised there keeps the dialog open.
    void listenTo(TfrmIPInput& frmIPInput);

    // Opens the connection; the connection dialog's request comes here.
    void ConnectServer(const QString& address, const QString& userID);

    // The dialogs the menu opens; they are created after this window.
    void useDialogs(TfrmAbout& frmAbout, TfrmUserOption& frmUserOption);
    // Where the menu's choices are kept between runs (Kivo.conf); without it they last for
    // this run. Applies what the file says.
    void keepOptionsIn(const QString& path);

    ChatClient& client() { return cskKivo; }
    bool isConnectRequested() const { return ConnectRequested; }

    // Where and how to save the messages; an empty path when cancelled.
    struct SaveChoice {
        SaveChoice(QString chosenPath = QString(),
                   MessageLog::Format chosenFormat = MessageLog::Format::ShiftJis)
            : path(std::move(chosenPath))
            , format(chosenFormat)
        {
        }
        QString path;
        MessageLog::Format format;
    };
    // Asks where to save the messages, given the previous answer. Runs svdKivo unless
    // replaced.
    using SavePathChooser = std::function<SaveChoice(const QString& previousPath)>;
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
    void setupStatusBar();
    void setupMenu();
    void setupSaveDialog();
    SaveChoice runSaveDialog(const QString& previousPath);
    void fitSaveDialogColumns();
    void mnuKivoMemoSaveClick();
    void mnuKivoExitClick();
    void mnuKivoUserOptionClick();
    void mnuKivoKivoHelpClick();
    void mnuKivoAboutClick();
    void txtInputChange();
    void btnInputClick();
    void cskKivoRead(const ChatClient::Line& line);
    void showMembers(const QStringList& names, qsizetype count);
    void reportHistoryFailure(const MessageHistory::SpillStop& stop);
    QString lineTip(qsizetype line) const;
    void showWholeLine(qsizetype line);
    void cskKivoDisconnect();
    void cskKivoError(const ConnectFailure& failure);
    void cskKivoStateChange(ChatClient::State state);
    void cskKivoReconnectScheduled(int attempt, std::chrono::milliseconds wait);
    void mnuKivoAutoReconnectClick(bool checked);
    void mnuKivoShowTimeClick(bool checked);
    QString paneLine(const QString& shown, const QDateTime& received) const;
    void showLinesAgain();
    void showConnection();

    QString ServerIP;
    QString UserID;
    bool ConnectRequested = false;
    ChatClient cskKivo;
    ClientOptions m_options;

    std::unique_ptr<Ui::TfrmKivo> ui;
    QLabel* StatusBar1Text = nullptr;
    QLabel* m_lostCharactersNote = nullptr; // shown while the draft holds what CP932 lacks
    QFileDialog* svdKivo = nullptr;
    TfrmAbout* m_frmAbout = nullptr;
    TfrmUserOption* m_frmUserOption = nullptr;
    ArrivalNotice* m_arrivalNotice = nullptr;
    SavePathChooser m_chooseSavePath;
    QString m_previousSavePath;
    bool m_shownBefore = false;
};
