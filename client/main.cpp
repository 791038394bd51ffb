#include "main.h"

#include "About.h"
#include "ArrivalNotice.h"
#include "ChatNotifier.h"
#include "Cp932.h"
#include "IPinput.h"
#include "JapaneseFont.h"
#include "LineViewer.h"
#include "MessagePane.h"
#include "ModalMessage.h"
#include "OneLineValidator.h"
#include "PaneKeys.h"
#include "ProgramIcon.h"
#include "Protocol.h"
#include "TimeStamp.h"
#include "UserOption.h"
#include "ui_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace {

const QPoint WindowPlace(217, 119);
// Wide enough for the file list's name, size, type and date columns, and a side bar that
// shows "コンピュータ" whole.
const QSize SaveDialogSize(640, 400);
constexpr int SaveDialogSideBarWidth = 120;

// What a save left out: the lines that could go neither to memory nor to the temporary file.
QString lostLinesNote(const MessageHistory& history)
{
    return QStringLiteral("保存しましたが、一時ファイルに書き込めなかった %1 行（全 %2 行中）は"
                          "含まれていません。")
        .arg(history.lost())
        .arg(history.size());
}

// The draft's characters that the wire cannot carry, named before they go out as "?".
QString lostCharactersNote(const QString& draft)
{
    constexpr qsizetype Named = 5;
    const QStringList lost = Cp932::lostCharacters(draft);
    if (lost.isEmpty())
        return QString();
    QString named;
    for (const QString& character : lost.first(std::min(Named, lost.size())))
        named += u'「' + character + u'」';
    if (lost.size() > Named)
        named += QStringLiteral("など");
    return named + QStringLiteral("は Shift-JIS にない文字のため「?」として送信されます");
}

void nameSeparator(QMenu* menu, QAction* before, const char* name)
{
    menu->insertSeparator(before)->setObjectName(QLatin1String(name));
}

} // namespace

TfrmKivo::TfrmKivo(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfrmKivo>())
{
    setFont(japaneseUiFont());
    ui->setupUi(this);
    setWindowIcon(programIcon(QStringLiteral("kivo")));
    setupStatusBar();
    setupMenu();
    setupSaveDialog();
    new PaneKeys(*this, *ui->txtInput, *ui->memMessage, *ui->memMember);
    ui->txtInput->setValidator(new OneLineValidator(ui->txtInput));
    m_arrivalNotice = new ArrivalNotice(*this);
    move(WindowPlace);

    connect(ui->txtInput, &QLineEdit::textChanged, this, &TfrmKivo::txtInputChange);
    connect(ui->txtInput, &QLineEdit::returnPressed, this, &TfrmKivo::SendData);
    connect(ui->btnInput, &QPushButton::clicked, this, &TfrmKivo::btnInputClick);
    connect(&cskKivo, &ChatClient::chatLineAdded, this, &TfrmKivo::cskKivoRead);
    new ChatNotifier(*this, cskKivo);
    connect(&cskKivo, &ChatClient::membersChanged, this, &TfrmKivo::showMembers);
    // Who came or left is heard while the user is here, and seen in the member list.
    connect(&cskKivo, &ChatClient::membersCameOrLeft, this, [this](const QString& sentence) {
        if (isActiveWindow())
            m_arrivalNotice->announce(sentence);
    });
    // Queued: the boxes run their own event loop, which must not start inside the client.
    connect(&cskKivo, &ChatClient::closedByServer, this, &TfrmKivo::cskKivoDisconnect,
            Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::failed, this, &TfrmKivo::cskKivoError, Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::refusedAtOnce, this, &TfrmKivo::cskKivoDisconnect,
            Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::historyFailed, this, &TfrmKivo::reportHistoryFailure,
            Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::stateChanged, this, &TfrmKivo::cskKivoStateChange);
    connect(&cskKivo, &ChatClient::reconnectScheduled, this, &TfrmKivo::cskKivoReconnectScheduled);
    // Block n of the pane is line n of the log, which keeps when each line came.
    ui->memMessage->setTipSource([this](qsizetype line) { return lineTip(line); });
    connect(ui->memMessage, &MessagePane::lineActivated, this, &TfrmKivo::showWholeLine);
}

QString TfrmKivo::lineTip(qsizetype line) const
{
    const QList<QDateTime>& times = cskKivo.receiveTimes();
    if (line >= times.size())
        return QString();
    QString tip = TimeStamp::format(times[line]);
    if (cskKivo.isShownCut(line))
        tip += QStringLiteral("\nダブルクリックか Enter で全文を表示");
    return tip;
}

// A line shown whole needs no viewer. Several viewers may be open while the chat goes on.
void TfrmKivo::showWholeLine(qsizetype line)
{
    if (!cskKivo.isShownCut(line))
        return;
    auto* viewer = new LineViewer(cskKivo.wholeLine(line), this);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
}

TfrmKivo::~TfrmKivo() = default;

// A label rather than a status message: menus' status tips would wipe a message.
void TfrmKivo::setupStatusBar()
{
    StatusBar1Text = new QLabel(QStringLiteral("TEST Status"));
    StatusBar1Text->setObjectName(QStringLiteral("StatusBar1Text"));
    ui->StatusBar1->addWidget(StatusBar1Text, 1);
    m_lostCharactersNote = new QLabel;
    m_lostCharactersNote->setObjectName(QStringLiteral("StatusBarLostCharacters"));
    m_lostCharactersNote->hide();
    ui->StatusBar1->addPermanentWidget(m_lostCharactersNote);
}

// The form cannot name separators; the handlers keep their own names.
void TfrmKivo::setupMenu()
{
    nameSeparator(ui->mnuKivoFile, ui->mnuKivoExit, "mnuKivoFileBar1");
    nameSeparator(ui->mnuKivoHelp, ui->mnuKivoAbout, "mnuKivoHelpBar1");
    nameSeparator(ui->mnuKivoOption, ui->mnuKivoAutoReconnect, "mnuKivoOptionBar1");
    connect(ui->mnuKivoMemoSave, &QAction::triggered, this, &TfrmKivo::mnuKivoMemoSaveClick);
    connect(ui->mnuKivoExit, &QAction::triggered, this, &TfrmKivo::mnuKivoExitClick);
    connect(ui->mnuKivoUserOption, &QAction::triggered, this, &TfrmKivo::mnuKivoUserOptionClick);
    connect(ui->mnuKivoAutoReconnect, &QAction::triggered, this,
            &TfrmKivo::mnuKivoAutoReconnectClick);
    connect(ui->mnuKivoShowTime, &QAction::triggered, this, &TfrmKivo::mnuKivoShowTimeClick);
    connect(ui->mnuKivoKivoHelp, &QAction::triggered, this, &TfrmKivo::mnuKivoKivoHelpClick);
    connect(ui->mnuKivoAbout, &QAction::triggered, this, &TfrmKivo::mnuKivoAboutClick);
}

namespace {

// The save dialog's file types, in its order; the first is the default. A name typed without a
// suffix gets the type's suffix. "すべてのファイル" shows every file (on Linux "*.*" would hide
// names without a dot) and saves the log as the default does.
struct SaveType {
    QString filter;
    const char* suffix;
    MessageLog::Format format;
};

const SaveType SaveTypes[] = {
    {QStringLiteral("ログファイル(*.log)"), MessageLog::DefaultSuffix,
     MessageLog::Format::ShiftJis},
    {QStringLiteral("テキストファイル Shift-JIS(*.txt)"), MessageLog::TextSuffix,
     MessageLog::Format::ShiftJis},
    {QStringLiteral("テキストファイル UTF-8(*.txt)"), MessageLog::TextSuffix,
     MessageLog::Format::Utf8},
    {QStringLiteral("すべてのファイル(*)"), MessageLog::DefaultSuffix,
     MessageLog::Format::ShiftJis},
};

const SaveType& saveTypeOf(const QString& nameFilter)
{
    for (const SaveType& type : SaveTypes) {
        if (type.filter == nameFilter)
            return type;
    }
    return SaveTypes[0];
}

} // namespace

void TfrmKivo::setupSaveDialog()
{
    svdKivo = new QFileDialog(this);
    svdKivo->setObjectName(QStringLiteral("svdKivo"));
    svdKivo->setAcceptMode(QFileDialog::AcceptSave);
    svdKivo->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const SaveType& type : SaveTypes)
        filters.append(type.filter);
    svdKivo->setNameFilters(filters);
    svdKivo->setDefaultSuffix(QLatin1String(SaveTypes[0].suffix));
    connect(svdKivo, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        svdKivo->setDefaultSuffix(QLatin1String(saveTypeOf(filter).suffix));
    });
    // Qt's own dialog, so that it speaks Japanese in the program's font and opens centred
    // over this window.
    svdKivo->setOption(QFileDialog::DontUseNativeDialog);
    svdKivo->resize(SaveDialogSize);
    if (auto* splitter = svdKivo->findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes(
            {SaveDialogSideBarWidth, SaveDialogSize.width() - SaveDialogSideBarWidth});
    // The dialog restores its saved column widths as it opens; the columns are fitted after.
    svdKivo->installEventFilter(this);
    m_chooseSavePath = [this](const QString& previousPath) { return runSaveDialog(previousPath); };
}

void TfrmKivo::useDialogs(TfrmAbout& frmAbout, TfrmUserOption& frmUserOption)
{
    m_frmAbout = &frmAbout;
    m_frmUserOption = &frmUserOption;
}

void TfrmKivo::keepOptionsIn(const QString& path)
{
    m_options = ClientOptions(path);
    ui->mnuKivoAutoReconnect->setChecked(m_options.reconnects());
    cskKivo.setReconnecting(m_options.reconnects());
    ui->mnuKivoShowTime->setChecked(m_options.showsTime());
    showLinesAgain();
}

void TfrmKivo::listenTo(TfrmIPInput& frmIPInput)
{
    connect(&frmIPInput, &TfrmIPInput::connectRequested, this, &TfrmKivo::ConnectServer,
            Qt::DirectConnection);
}

bool TfrmKivo::FormShow(TfrmIPInput& frmIPInput)
{
    frmIPInput.exec();
    return ConnectRequested;
}

void TfrmKivo::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_shownBefore) {
        m_shownBefore = true;
        ui->txtInput->setFocus();
    }
}

void TfrmKivo::ConnectServer(const QString& address, const QString& userID)
{
    ServerIP = address;
    UserID = userID;
    showConnection();
    cskKivo.open(ServerIP, UserID, Protocol::Port);
    ConnectRequested = true;
}

void TfrmKivo::closeEvent(QCloseEvent* event)
{
    ConnectRequested = false;
    cskKivo.close();
    event->accept();
}

void TfrmKivo::showConnection()
{
    StatusBar1Text->setText(QStringLiteral("IP = ") + ServerIP + QStringLiteral(" UserID = ") +
                            UserID);
}

void TfrmKivo::txtInputChange()
{
    ui->btnInput->setEnabled(!ui->txtInput->text().isEmpty() &&
                             cskKivo.state() != ChatClient::State::Reconnecting);
    // A screen reader reads the description with the input line.
    const QString note = lostCharactersNote(ui->txtInput->text());
    m_lostCharactersNote->setText(note);
    m_lostCharactersNote->setVisible(!note.isEmpty());
    ui->txtInput->setAccessibleDescription(note);
}

void TfrmKivo::btnInputClick()
{
    SendData();
}

// A line typed before the connection is up is dropped; the input is emptied either way. While
// reconnecting nothing is sent, and the draft waits in the input line.
void TfrmKivo::SendData()
{
    if (cskKivo.state() == ChatClient::State::Reconnecting)
        return;
    if (!ui->txtInput->text().isEmpty())
        cskKivo.sendChat(ui->txtInput->text());
    ui->txtInput->clear();
}

QString TfrmKivo::paneLine(const QString& shown, const QDateTime& received) const
{
    if (!m_options.showsTime())
        return shown;
    return TimeStamp::lineTime(received) + u' ' + shown;
}

// Every kept line anew, as the time setting now shows it.
void TfrmKivo::showLinesAgain()
{
    QStringList lines;
    const QList<QDateTime>& times = cskKivo.receiveTimes();
    for (qsizetype line = 0; line < times.size(); ++line)
        lines.append(paneLine(cskKivo.shownLine(line), times[line]));
    ui->memMessage->setLines(lines);
}

void TfrmKivo::cskKivoRead(const ChatClient::Line& line)
{
    ui->memMessage->addLine(paneLine(line.shown, cskKivo.receiveTimes().constLast()));
    ui->memMessage->keepLast(cskKivo.messageLog().size());
    if (isActiveWindow()) {
        m_arrivalNotice->announce(line.shown);
        return;
    }
    QApplication::alert(this);
    emit attentionRequested();
}

// A member list comes from the server: beyond a full user table the client keeps only part.
void TfrmKivo::showMembers(const QStringList& names, qsizetype count)
{
    QStringList rows = names;
    if (names.size() < count)
        rows.append(QStringLiteral("…（ほか %1 人省略）").arg(count - names.size()));
    QStringList selected;
    for (const QListWidgetItem* item : ui->memMember->selectedItems())
        selected.append(item->text());
    const QListWidgetItem* current = ui->memMember->currentItem();
    const QString currentName = current ? current->text() : QString();
    ui->memMember->clear();
    ui->memMember->addItems(rows);
    // The tip shows a name whole where the row cuts it. Who stays keeps the selection, so a
    // join does not undo what the user was about to copy.
    for (int row = 0; row < ui->memMember->count(); ++row) {
        QListWidgetItem* item = ui->memMember->item(row);
        item->setToolTip(rows[row]);
        if (rows[row] == currentName)
            ui->memMember->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        item->setSelected(selected.contains(rows[row]));
    }
}

void TfrmKivo::cskKivoDisconnect()
{
    if (!ConnectRequested)
        return;
    ModalMessage::show(this, QStringLiteral("サーバーとの接続が切れました。"));
    close();
}

// The number is shown as it came, whichever kind of code it is.
void TfrmKivo::cskKivoError(const ConnectFailure& failure)
{
    if (!ConnectRequested)
        return;
    ModalMessage::show(
        this, QStringLiteral("サーバーへ接続できませんでした。Error No = %1").arg(failure.code));
    close();
}

// The window stays with its pane and member list while the connection is made again.
void TfrmKivo::cskKivoStateChange(ChatClient::State state)
{
    if (state == ChatClient::State::Connected)
        showConnection();
    txtInputChange();
}

void TfrmKivo::cskKivoReconnectScheduled(int attempt, std::chrono::milliseconds wait)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    StatusBar1Text->setText(
        QStringLiteral("再接続中…（%1 回目、%2 秒後）").arg(attempt).arg(seconds));
}

void TfrmKivo::mnuKivoShowTimeClick(bool checked)
{
    QString error;
    if (!m_options.setShowsTime(checked, &error))
        ModalMessage::reportError(this, error);
    showLinesAgain();
}

// Switched off while reconnecting, the lost connection ends the program as it would have.
void TfrmKivo::mnuKivoAutoReconnectClick(bool checked)
{
    QString error;
    if (!m_options.setReconnects(checked, &error))
        ModalMessage::reportError(this, error);
    cskKivo.setReconnecting(checked);
}

bool TfrmKivo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == svdKivo && event->type() == QEvent::Show)
        fitSaveDialogColumns();
    return QMainWindow::eventFilter(watched, event);
}

// Size, type and date as wide as what they show; the name takes the rest.
void TfrmKivo::fitSaveDialogColumns()
{
    auto* files = svdKivo->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!files)
        return;
    files->header()->setStretchLastSection(false);
    files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

TfrmKivo::SaveChoice TfrmKivo::runSaveDialog(const QString& previousPath)
{
    svdKivo->selectNameFilter(SaveTypes[0].filter);
    svdKivo->setDefaultSuffix(QLatin1String(SaveTypes[0].suffix));
    if (!previousPath.isEmpty())
        svdKivo->selectFile(previousPath);
    if (svdKivo->exec() != QDialog::Accepted || svdKivo->selectedFiles().isEmpty())
        return SaveChoice();
    return SaveChoice(svdKivo->selectedFiles().constFirst(),
                      saveTypeOf(svdKivo->selectedNameFilter()).format);
}

// In Shift-JIS the chat lines are saved as the bytes that came; the window only shows them
// decoded.
void TfrmKivo::mnuKivoMemoSaveClick()
{
    const SaveChoice choice = m_chooseSavePath(m_previousSavePath);
    if (choice.path.isEmpty())
        return;
    m_previousSavePath = choice.path;
    QString error;
    const auto times = m_options.showsTime() ? MessageLog::Times::Shown : MessageLog::Times::None;
    if (!MessageLog::saveSession(MessageLog::withDefaultSuffix(choice.path, choice.format),
                                 cskKivo.history(), &error, choice.format, times)) {
        ModalMessage::reportError(this, error);
        return;
    }
    if (cskKivo.history().lost() > 0)
        ModalMessage::show(this, lostLinesNote(cskKivo.history()));
}

namespace {

// Whole MiB as the bounds are given; bytes for the small ones of tests.
QString sizeText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    if (bytes >= MiB && bytes % MiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / MiB);
    return QStringLiteral("%1 バイト").arg(bytes);
}

// Why older lines are no longer kept for the save: the file failed, or which bound it reached.
QString historyStopText(const MessageHistory::SpillStop& stop)
{
    QString why;
    switch (stop.cause) {
    case MessageHistory::SpillStop::Cause::SizeBound:
        why = QStringLiteral("古いメッセージの一時ファイル（%1）が上限（%2）に達しました。")
                  .arg(stop.folder, sizeText(stop.spillBytes));
        break;
    case MessageHistory::SpillStop::Cause::FreeSpace:
        why = QStringLiteral("一時ファイルのあるディスク（%1）の空き容量が %2% を下回るため、"
                             "古いメッセージをこれ以上書き込みません。")
                  .arg(stop.folder)
                  .arg(stop.freePercent);
        break;
    default:
        why = QStringLiteral("古いメッセージを一時ファイルに書き込めません（%1: %2）。")
                  .arg(stop.folder, stop.reason);
    }
    return why + QStringLiteral("これからは画面から消えたメッセージが保存されません。");
}

} // namespace

// A bound reached is no error: told as a message, not an error report.
void TfrmKivo::reportHistoryFailure(const MessageHistory::SpillStop& stop)
{
    if (stop.cause == MessageHistory::SpillStop::Cause::Failed)
        ModalMessage::reportError(this, historyStopText(stop));
    else
        ModalMessage::show(this, historyStopText(stop));
}

void TfrmKivo::mnuKivoExitClick()
{
    close();
}

void TfrmKivo::mnuKivoUserOptionClick()
{
    if (m_frmUserOption)
        m_frmUserOption->exec();
}

void TfrmKivo::mnuKivoKivoHelpClick()
{
    ModalMessage::show(this, QStringLiteral("HELP Nothing"));
}

void TfrmKivo::mnuKivoAboutClick()
{
    if (m_frmAbout)
        m_frmAbout->exec();
}
