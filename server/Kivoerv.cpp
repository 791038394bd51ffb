#include "Kivoerv.h"

#include "JapaneseFont.h"
#include "ModalMessage.h"
#include "ProgramIcon.h"
#include "ui_Kivoerv.h"

#include <QCloseEvent>

namespace {
const QString ClientErrorMessage = QStringLiteral("サーバー　クライアントエラー");
const QPoint WindowPlace(205, 109);
// Qt's usual 4 pixels each side would leave a time stamp too little of its 113-pixel column.
constexpr int MemoMargin = 2;
} // namespace

TfrmServer::TfrmServer(ServerCore::Clock clock, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfrmServer>())
    , m_core(std::move(clock))
{
    ui->setupUi(this);
    setFont(JapaneseUiFont());
    ui->memDateTime->setFont(TimeStampFont());
    for (QPlainTextEdit* memo : {ui->memDateTime, ui->memUserStatus, ui->memUserID})
        memo->document()->setDocumentMargin(MemoMargin);
    setWindowIcon(ProgramIcon(QStringLiteral("kivoserv")));
    move(WindowPlace);
    connect(ui->btnOpen, &QPushButton::clicked, this, &TfrmServer::btnOpenClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmServer::btnCloseClick);
    connect(&m_core, &ServerCore::eventLogged, this, &TfrmServer::AddLogLine);
    connect(&m_core, &ServerCore::membersChanged, this, &TfrmServer::RefreshUserList);
    // Queued: the boxes run their own event loop, which must not start inside the core.
    connect(&m_core, &ServerCore::clientError, this, &TfrmServer::sskKivoClientError,
            Qt::QueuedConnection);
}

TfrmServer::~TfrmServer() = default;

void TfrmServer::btnOpenClick()
{
    if (!m_core.Start()) {
        ModalMessage::reportError(m_core.errorText());
        return;
    }
    ui->btnOpen->setEnabled(false);
    ui->btnClose->setEnabled(true);
}

void TfrmServer::btnCloseClick()
{
    m_core.Stop();
    close();
}

void TfrmServer::closeEvent(QCloseEvent* event)
{
    m_core.Stop();
    event->accept();
}

// Errors that come while a box is open wait their turn instead of opening boxes inside
// it: a burst of failing clients must not stack event loops without bound.
void TfrmServer::sskKivoClientError(const QString& errorReport)
{
    m_pendingErrors.append(errorReport);
    if (m_showingErrors)
        return;
    m_showingErrors = true;
    while (!m_pendingErrors.isEmpty()) {
        const QString report = m_pendingErrors.takeFirst();
        ModalMessage::show(ClientErrorMessage);
        ModalMessage::reportError(report);
    }
    m_showingErrors = false;
}

void TfrmServer::AddLogLine(const QString& timeStamp, const QString& event)
{
    ui->memUserStatus->appendPlainText(event);
    ui->memDateTime->appendPlainText(timeStamp);
}

void TfrmServer::RefreshUserList(const QStringList& names)
{
    ui->memUserID->setPlainText(names.join(QLatin1Char('\n')));
}
