#include "Kivoerv.h"

#include "AccessibleRole.h"
#include "JapaneseFont.h"
#include "ModalMessage.h"
#include "ProgramIcon.h"
#include "VisibleText.h"
#include "ui_Kivoerv.h"

#include <QCloseEvent>
#include <QSysInfo>

namespace {
const QString ClientErrorMessage = QStringLiteral("サーバー　クライアントエラー");
const QPoint WindowPlace(205, 109);
// Qt's usual 4 pixels each side would leave a time stamp too little of its 113-pixel column.
constexpr int MemoMargin = 2;
// What the window shows of an event or a name: laying out more on the relay's thread stalled
// it for a minute with a long name; the tool tip of a cut line shows the same shortened text.
constexpr qsizetype ShownCharacters = 300;
// The log columns keep the latest events; both drop their oldest line together.
constexpr int KeptLogLines = 10000;
} // namespace

TfrmServer::TfrmServer(ServerCore::Clock clock, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfrmServer>())
    , m_core(std::move(clock))
{
    // A top-level QWidget is a filler to a screen reader; this one is the program's window.
    setAccessibleRole(staticMetaObject, QAccessible::Window);
    ui->setupUi(this);
    setFont(japaneseUiFont());
    ui->memDateTime->setFont(timeStampFont());
    for (QPlainTextEdit* memo : {ui->memDateTime, ui->memUserStatus, ui->memUserID})
        memo->document()->setDocumentMargin(MemoMargin);
    for (QPlainTextEdit* memo : {ui->memDateTime, ui->memUserStatus})
        memo->setMaximumBlockCount(KeptLogLines);
    setWindowIcon(programIcon(QStringLiteral("kivoserv")));
    move(WindowPlace);
    connect(ui->btnOpen, &QPushButton::clicked, this, &TfrmServer::btnOpenClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmServer::btnCloseClick);
    connect(&m_core, &ServerCore::eventLogged, this, &TfrmServer::addLogLine);
    connect(&m_core, &ServerCore::membersChanged, this, &TfrmServer::refreshUserList);
    connect(&m_core, &ServerCore::clientError, this, &TfrmServer::sskKivoClientError);
}

TfrmServer::~TfrmServer() = default;

void TfrmServer::btnOpenClick()
{
    if (!m_core.start()) {
        const SocketOptions::Failure failure = m_core.startFailure();
        ModalMessage::reportError(this, SocketOptions::failureText(failure));
        const QString advice = ServerCore::startFailureAdvice(failure, Protocol::Port);
        if (!advice.isEmpty())
            ModalMessage::show(this, advice);
        return;
    }
    m_lan.announce(LanDiscovery::serverName(QSysInfo::machineHostName()), Protocol::Port);
    ui->btnOpen->setEnabled(false);
    ui->btnClose->setEnabled(true);
}

void TfrmServer::btnCloseClick()
{
    m_lan.withdraw();
    m_core.stop();
    close();
}

void TfrmServer::closeEvent(QCloseEvent* event)
{
    m_lan.withdraw();
    m_core.stop();
    event->accept();
}

// One pair of boxes at a time: failures that come while a pair waits or shows become lines
// of the log, so a burst of failing clients never buries the operator under boxes.
void TfrmServer::sskKivoClientError(const QString& timeStamp, const QString& errorReport)
{
    if (m_errorBoxesBusy || !queueClientError(errorReport))
        addLogLine(timeStamp, ServerCore::clientErrorEvent(errorReport));
}

// Later, from the event loop: the boxes run a nested loop, which must not start inside the
// core's signal.
bool TfrmServer::queueClientError(const QString& errorReport)
{
    m_errorBoxesBusy = QMetaObject::invokeMethod(
        this, [this, errorReport] { showClientError(errorReport); }, Qt::QueuedConnection);
    return m_errorBoxesBusy;
}

void TfrmServer::showClientError(const QString& errorReport)
{
    ModalMessage::show(this, ClientErrorMessage);
    ModalMessage::reportError(this, errorReport);
    m_errorBoxesBusy = false;
}

void TfrmServer::addLogLine(const QString& timeStamp, const QString& event)
{
    ui->memUserStatus->appendPlainText(VisibleText::shortened(event, ShownCharacters));
    ui->memDateTime->appendPlainText(timeStamp);
}

void TfrmServer::refreshUserList(const QStringList& names)
{
    QStringList shown;
    shown.reserve(names.size());
    for (const QString& name : names)
        shown.append(VisibleText::shortened(name, ShownCharacters));
    ui->memUserID->setPlainText(shown.join(QLatin1Char('\n')));
}
