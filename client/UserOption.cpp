#include "UserOption.h"

#include "DialogSetup.h"
#include "ModalMessage.h"
#include "Protocol.h"
#include "ServerSuggestions.h"
#include "UserFile.h"
#include "UserSettings.h"
#include "ui_UserOption.h"

#include <QKeyEvent>

namespace {
const QPoint DialogPlace(565, 155);
} // namespace

TfrmUserOption::TfrmUserOption(const UserSettings& settings, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmUserOption>())
    , m_settings(settings)
{
    ui->setupUi(this);
    setupFixedDialog(*this, DialogPlace);
    for (QLabel* label : {ui->Label2, ui->Label3})
        label->adjustSize();
    connect(ui->txtIP, &QLineEdit::textChanged, this, &TfrmUserOption::txtChange);
    connect(ui->txtUserID, &QLineEdit::textChanged, this, &TfrmUserOption::txtChange);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmUserOption::btnSaveClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmUserOption::btnCloseClick);
}

TfrmUserOption::~TfrmUserOption() = default;

QString TfrmUserOption::getErrorMessage(const QString& address, const QString& userID)
{
    return UserFile::getErrorMessage(address, userID);
}

void TfrmUserOption::offerServers(LanDiscovery& lan)
{
    new ServerSuggestions(*ui->txtIP, lan, Protocol::Port);
}

void TfrmUserOption::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Every showing starts from the file; when reading it fails, the fields stay as they were
// when the dialog last closed.
void TfrmUserOption::FormShow()
{
    showSettingsPath();
    if (fillFromUserFile(*this, m_settings, *ui->txtIP, *ui->txtUserID))
        txtChange();
}

// The note speaks of the file beside the program; its tool tip tells where it really is.
void TfrmUserOption::showSettingsPath()
{
    QString tip = QStringLiteral("設定ファイル: ") + m_settings.pathInUse();
    if (m_settings.writePath() != m_settings.pathInUse())
        tip += QStringLiteral("\n保存先: ") + m_settings.writePath();
    ui->Label1->setToolTip(tip);
}

// Keys as on a plain window: Enter presses the focused button and no other (autoDefault
// buttons would leave the first one focused as the default for Enter in the boxes), and
// Escape does not close the dialog and lose the edits.
void TfrmUserOption::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        return;
    }
    if (event->matches(QKeySequence::Cancel))
        return;
    QDialog::keyPressEvent(event);
}

void TfrmUserOption::txtChange()
{
    ui->btnSave->setEnabled(bothFilled(*ui->txtIP, *ui->txtUserID));
}

void TfrmUserOption::btnSaveClick()
{
    const QString address = ui->txtIP->text();
    const QString userID = ui->txtUserID->text();
    if (!confirmComplete(*this, address, userID))
        return;
    QString error;
    if (!m_settings.save(address, userID, &error)) {
        ModalMessage::reportError(this, error);
        return;
    }
    accept();
}

void TfrmUserOption::btnCloseClick()
{
    reject();
}
