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

// The save dialog's last file type writes what the window shows, in UTF-8.
const QString Utf8Filter = QStringLiteral("UTF-8 テキストファイル(*.txt)");

MessageLog::Format formatOf(const QString& nameFilter)
{
    return nameFilter == Utf8Filter ? MessageLog::Format::Utf8 : MessageLog::Format::ShiftJis;
}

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
    connect(ui->mnuKivoMemoSave, &QAction::triggered, this, &TfrmKivo::mnuKivoMemoSaveClick);
    connect(ui->mnuKivoExit, &QAction::triggered, this, &TfrmKivo::mnuKivoExitClick);
    connect(ui->mnuKivoUserOption, &QAction::triggered, this, &TfrmKivo::mnuKivoUserOptionClick);
    connect(ui->mnuKivoKivoHelp, &QAction::triggered, this, &TfrmKivo::mnuKivoKivoHelpClick);
    connect(ui->mnuKivoAbout, &QAction::triggered, this, &TfrmKivo::mnuKivoAboutClick);
}

void TfrmKivo::setupSaveDialog()
{
    // "すべてのファイル" shows every file: on Linux "*.*" would hide names without a dot.
    svdKivo = new QFileDialog(this);
    svdKivo->setObjectName(QStringLiteral("svdKivo"));
    svdKivo->setAcceptMode(QFileDialog::AcceptSave);
    svdKivo->setFileMode(QFileDialog::AnyFile);
    svdKivo->setNameFilters({QStringLiteral("ログファイル(*.log)"),
                             QStringLiteral("テキストファイル(*.txt)"),
                             QStringLiteral("すべてのファイル(*)"), Utf8Filter});
    svdKivo->setDefaultSuffix(QLatin1String(MessageLog::DefaultSuffix));
    connect(svdKivo, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        svdKivo->setDefaultSuffix(QLatin1String(formatOf(filter) == MessageLog::Format::Utf8
                                                    ? MessageLog::Utf8Suffix
                                                    : MessageLog::DefaultSuffix));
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
    StatusBar1Text->setText(QStringLiteral("IP = ") + address + QStringLiteral(" UserID = ") +
                            userID);
    cskKivo.open(ServerIP, UserID, Protocol::Port);
    ConnectRequested = true;
}

void TfrmKivo::closeEvent(QCloseEvent* event)
{
    ConnectRequested = false;
    cskKivo.close();
    event->accept();
}

void TfrmKivo::txtInputChange()
{
    ui->btnInput->setEnabled(!ui->txtInput->text().isEmpty());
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

// A line typed before the connection is up is dropped; the input is emptied either way.
void TfrmKivo::SendData()
{
    if (!ui->txtInput->text().isEmpty())
        cskKivo.sendChat(ui->txtInput->text());
    ui->txtInput->clear();
}

void TfrmKivo::cskKivoRead(const ChatClient::Line& line)
{
    ui->memMessage->addLine(line.shown);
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
    svdKivo->selectNameFilter(svdKivo->nameFilters().constFirst());
    svdKivo->setDefaultSuffix(QLatin1String(MessageLog::DefaultSuffix));
    if (!previousPath.isEmpty())
        svdKivo->selectFile(previousPath);
    if (svdKivo->exec() != QDialog::Accepted || svdKivo->selectedFiles().isEmpty())
        return SaveChoice();
    return SaveChoice(svdKivo->selectedFiles().constFirst(),
                      formatOf(svdKivo->selectedNameFilter()));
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
    if (!MessageLog::saveSession(MessageLog::withDefaultSuffix(choice.path, choice.format),
                                 cskKivo.history(), &error, choice.format)) {
        ModalMessage::reportError(this, error);
        return;
    }
    if (cskKivo.history().lost() > 0)
        ModalMessage::show(this, lostLinesNote(cskKivo.history()));
}

void TfrmKivo::reportHistoryFailure(const QString& reason)
{
    ModalMessage::reportError(this,
                              QStringLiteral("古いメッセージを一時ファイルに書き込めません（%1）。"
                                             "これからは画面から消えたメッセージが保存されません。")
                                  .arg(reason));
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
