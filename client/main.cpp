#include "main.h"

#include "About.h"
#include "ChatNotifier.h"
#include "IPinput.h"
#include "JapaneseFont.h"
#include "MessageLog.h"
#include "MessagePane.h"
#include "ModalMessage.h"
#include "ProgramIcon.h"
#include "Protocol.h"
#include "ShownText.h"
#include "TimeStamp.h"
#include "UserOption.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

#include <utility>

namespace {

const QPoint WindowPlace(217, 119);
// The outer 552 x 304 less a 4-pixel frame and a 19-pixel caption.
const QSize WindowSize(544, 277);
constexpr int BarHeight = 35;
constexpr int SideWidth = 139;
constexpr int InputHeight = 20;
// Wide enough for the file list's name, size, type and date columns, and a side bar that
// shows "コンピュータ" whole.
const QSize SaveDialogSize(640, 400);
constexpr int SaveDialogSideBarWidth = 120;

QFrame* Panel(const char* name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// Two panels in a row: the right one SideWidth wide, the left one taking the rest.
std::pair<QFrame*, QFrame*> SideBySide(QFrame* row, const char* left, const char* right)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QFrame* leftPanel = Panel(left, row);
    QFrame* rightPanel = Panel(right, row);
    rightPanel->setFixedWidth(SideWidth);
    layout->addWidget(leftPanel, 1);
    layout->addWidget(rightPanel);
    return {leftPanel, rightPanel};
}

// A read-only pane that fills its panel, wraps long lines and scrolls only vertically.
template <typename Box = QPlainTextEdit> Box* Pane(const char* name, QFrame* panel)
{
    auto* pane = new Box(panel);
    pane->setObjectName(QLatin1String(name));
    pane->setReadOnly(true);
    // Appended lines are not the user's edits: nothing to undo, nothing to keep for it.
    pane->setUndoRedoEnabled(false);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(pane);
    return pane;
}

QAction* MenuItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    return item;
}

void Separator(QMenu* menu, const char* name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

// A member list comes from the server: beyond a full user table it is shown only in part.
constexpr qsizetype MaxShownMembers = 1000;

} // namespace

TfrmKivo::TfrmKivo(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmKivo"));
    setWindowTitle(QStringLiteral("メッセンジャー"));
    setFont(JapaneseUiFont());
    setWindowIcon(ProgramIcon(QStringLiteral("kivo")));
    SetupControls();
    SetupMenu();
    resize(WindowSize);
    move(WindowPlace);

    connect(txtInput, &QLineEdit::textChanged, this, &TfrmKivo::txtInputChange);
    connect(txtInput, &QLineEdit::returnPressed, this, &TfrmKivo::SendData);
    connect(btnInput, &QPushButton::clicked, this, &TfrmKivo::btnInputClick);
    connect(&cskKivo, &ChatClient::chatLineAdded, this, &TfrmKivo::cskKivoRead);
    new ChatNotifier(*this, cskKivo);
    connect(&cskKivo, &ChatClient::membersChanged, this, &TfrmKivo::ShowMembers);
    // Queued: the boxes run their own event loop, which must not start inside the client.
    connect(&cskKivo, &ChatClient::closedByServer, this, &TfrmKivo::cskKivoDisconnect,
            Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::failed, this, &TfrmKivo::cskKivoError, Qt::QueuedConnection);
    connect(&cskKivo, &ChatClient::refusedAtOnce, this, &TfrmKivo::cskKivoDisconnect,
            Qt::QueuedConnection);
    // Block n of the pane is line n of the log, which keeps when each line came.
    memMessage->setTipSource([this](qsizetype line) {
        const QList<QDateTime>& times = cskKivo.receiveTimes();
        return line < times.size() ? TimeStamp::format(times[line]) : QString();
    });
}

TfrmKivo::~TfrmKivo() = default;

// From the bottom up: status bar, the 35-pixel input bar, and the two panes above it. The
// input line and the message pane take all the width the side columns leave.
void TfrmKivo::SetupControls()
{
    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    QFrame* Panel4 = Panel("Panel4", central);
    const auto [Panel1, Panel2] = SideBySide(Panel4, "Panel1", "Panel2");
    memMessage = Pane<MessagePane>("memMessage", Panel1);
    memMember = Pane("memMember", Panel2);

    QFrame* Panel3 = Panel("Panel3", central);
    Panel3->setFixedHeight(BarHeight);
    const auto [Panel6, Panel5] = SideBySide(Panel3, "Panel6", "Panel5");

    txtInput = new QLineEdit(Panel6);
    txtInput->setObjectName(QStringLiteral("txtInput"));
    txtInput->setFixedHeight(InputHeight);
    // The margins count from inside the panel's 1-pixel bevel: 6,5 with 389 x 20 in the
    // 403 x 33 panel, counted from its outer edge like btnInput's place.
    auto* inputRow = new QHBoxLayout(Panel6);
    inputRow->setContentsMargins(5, 4, 7, 0);
    inputRow->addWidget(txtInput, 0, Qt::AlignTop);

    btnInput = new QPushButton(QStringLiteral("送信"), Panel5);
    btnInput->setObjectName(QStringLiteral("btnInput"));
    btnInput->setGeometry(8, 4, 121, 25);
    btnInput->setEnabled(false);
    btnInput->setAutoDefault(true); // Enter presses it when it has the focus, as Space does

    rows->addWidget(Panel4, 1);
    rows->addWidget(Panel3);
    setCentralWidget(central);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    // A label rather than a status message: menus' status tips would wipe a message.
    StatusBar1Text = new QLabel(QStringLiteral("TEST Status"));
    StatusBar1Text->setObjectName(QStringLiteral("StatusBar1Text"));
    statusBar()->addWidget(StatusBar1Text, 1);

    setTabOrder(btnInput, txtInput);
}

void TfrmKivo::SetupMenu()
{
    QMenuBar* mnuKivo = menuBar();
    mnuKivo->setObjectName(QStringLiteral("mnuKivo"));

    QMenu* mnuKivoFile = mnuKivo->addMenu(QStringLiteral("ファイル(&F)"));
    mnuKivoFile->setObjectName(QStringLiteral("mnuKivoFile"));
    connect(MenuItem(mnuKivoFile, "mnuKivoMemoSave", QStringLiteral("メッセージを保存(&S)")),
            &QAction::triggered, this, &TfrmKivo::mnuKivoMemoSaveClick);
    Separator(mnuKivoFile, "mnuKivoFileBar1");
    connect(MenuItem(mnuKivoFile, "mnuKivoExit", QStringLiteral("終了(&X)")), &QAction::triggered,
            this, &TfrmKivo::mnuKivoExitClick);

    QMenu* mnuKivoOption = mnuKivo->addMenu(QStringLiteral("設定(&O)"));
    mnuKivoOption->setObjectName(QStringLiteral("mnuKivoOption"));
    connect(MenuItem(mnuKivoOption, "mnuKivoUserOption", QStringLiteral("ユーザー設定(&O)")),
            &QAction::triggered, this, &TfrmKivo::mnuKivoUserOptionClick);

    QMenu* mnuKivoHelp = mnuKivo->addMenu(QStringLiteral("ヘルプ(&H)"));
    mnuKivoHelp->setObjectName(QStringLiteral("mnuKivoHelp"));
    connect(MenuItem(mnuKivoHelp, "mnuKivoKivoHelp", QStringLiteral("メッセンジャー　ヘルプ(&H)")),
            &QAction::triggered, this, &TfrmKivo::mnuKivoKivoHelpClick);
    Separator(mnuKivoHelp, "mnuKivoHelpBar1");
    connect(MenuItem(mnuKivoHelp, "mnuKivoAbout", QStringLiteral("バージョン情報(&A)")),
            &QAction::triggered, this, &TfrmKivo::mnuKivoAboutClick);

    // "すべてのファイル" shows every file: on Linux "*.*" would hide names without a dot.
    svdKivo = new QFileDialog(this);
    svdKivo->setObjectName(QStringLiteral("svdKivo"));
    svdKivo->setAcceptMode(QFileDialog::AcceptSave);
    svdKivo->setFileMode(QFileDialog::AnyFile);
    svdKivo->setNameFilters({QStringLiteral("ログファイル(*.log)"),
                             QStringLiteral("テキストファイル(*.txt)"),
                             QStringLiteral("すべてのファイル(*)")});
    svdKivo->setDefaultSuffix(QLatin1String(MessageLog::DefaultSuffix));
    // Qt's own dialog, so that it speaks Japanese in the program's font and opens centred
    // over this window.
    svdKivo->setOption(QFileDialog::DontUseNativeDialog);
    svdKivo->resize(SaveDialogSize);
    if (auto* splitter = svdKivo->findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes(
            {SaveDialogSideBarWidth, SaveDialogSize.width() - SaveDialogSideBarWidth});
    // The dialog restores its saved column widths as it opens; the columns are fitted after.
    svdKivo->installEventFilter(this);
    m_chooseSavePath = [this](const QString& previousPath) { return RunSaveDialog(previousPath); };
}

void TfrmKivo::UseDialogs(TfrmAbout& frmAbout, TfrmUserOption& frmUserOption)
{
    m_frmAbout = &frmAbout;
    m_frmUserOption = &frmUserOption;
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
        txtInput->setFocus();
    }
}

void TfrmKivo::ConnectServer(const QString& address, const QString& userID)
{
    ServerIP = address;
    UserID = userID;
    StatusBar1Text->setText(QStringLiteral("IP = ") + address + QStringLiteral(" UserID = ") +
                            userID);
    cskKivo.Open(ServerIP, UserID, Protocol::Port);
    ConnectRequested = true;
}

void TfrmKivo::closeEvent(QCloseEvent* event)
{
    ConnectRequested = false;
    cskKivo.Close();
    event->accept();
}

void TfrmKivo::txtInputChange()
{
    btnInput->setEnabled(!txtInput->text().isEmpty());
}

void TfrmKivo::btnInputClick()
{
    SendData();
}

// A line typed before the connection is up is dropped; the input is emptied either way.
void TfrmKivo::SendData()
{
    if (!txtInput->text().isEmpty())
        cskKivo.SendChat(txtInput->text());
    txtInput->clear();
}

void TfrmKivo::cskKivoRead(const QByteArray& line)
{
    memMessage->addLine(line);
    if (!isActiveWindow()) {
        QApplication::alert(this);
        emit attentionRequested();
    }
}

void TfrmKivo::ShowMembers(const QList<QByteArray>& names)
{
    const qsizetype shown = qMin(names.size(), MaxShownMembers);
    QStringList lines;
    lines.reserve(shown + 1);
    for (qsizetype index = 0; index < shown; ++index)
        lines.append(ShownText::of(names[index]));
    if (shown < names.size())
        lines.append(QStringLiteral("…（ほか %1 人省略）").arg(names.size() - shown));
    memMember->setPlainText(lines.join(QLatin1Char('\n')));
}

void TfrmKivo::cskKivoDisconnect()
{
    if (!ConnectRequested)
        return;
    ModalMessage::show(QStringLiteral("サーバーとの接続が切れました。"));
    close();
}

void TfrmKivo::cskKivoError(int errorNumber)
{
    if (!ConnectRequested)
        return;
    ModalMessage::show(
        QStringLiteral("サーバーへ接続できませんでした。Error No = %1").arg(errorNumber));
    close();
}

bool TfrmKivo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == svdKivo && event->type() == QEvent::Show)
        FitSaveDialogColumns();
    return QMainWindow::eventFilter(watched, event);
}

// Size, type and date as wide as what they show; the name takes the rest.
void TfrmKivo::FitSaveDialogColumns()
{
    auto* files = svdKivo->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!files)
        return;
    files->header()->setStretchLastSection(false);
    files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

QString TfrmKivo::RunSaveDialog(const QString& previousPath)
{
    svdKivo->selectNameFilter(svdKivo->nameFilters().constFirst());
    if (!previousPath.isEmpty())
        svdKivo->selectFile(previousPath);
    if (svdKivo->exec() != QDialog::Accepted || svdKivo->selectedFiles().isEmpty())
        return QString();
    return svdKivo->selectedFiles().constFirst();
}

// The chat lines are saved as the bytes that came; the window only shows them decoded.
void TfrmKivo::mnuKivoMemoSaveClick()
{
    const QString chosenPath = m_chooseSavePath(m_previousSavePath);
    if (chosenPath.isEmpty())
        return;
    m_previousSavePath = chosenPath;
    QString error;
    if (!MessageLog::Save(MessageLog::WithDefaultSuffix(chosenPath), cskKivo.messageLog(), &error))
        ModalMessage::reportError(error);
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
    ModalMessage::show(QStringLiteral("HELP Nothing"));
}

void TfrmKivo::mnuKivoAboutClick()
{
    if (m_frmAbout)
        m_frmAbout->exec();
}
