#include "IPinput.h"

#include "DialogSetup.h"
#include "Protocol.h"
#include "ServerSuggestions.h"
#include "UserFile.h"
#include "ui_IPinput.h"

#include <QKeyEvent>

namespace {

const QPoint DialogPlace(192, 106);

} // namespace

TfrmIPInput::TfrmIPInput(const UserSettings& settings, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmIPInput>())
{
    ui->setupUi(this);
    setupFixedDialog(*this, DialogPlace);
    for (QLabel* label : {ui->Label1, ui->Label2})
        label->adjustSize();
    ui->txtIP->installEventFilter(this);
    ui->txtUserID->installEventFilter(this);
    connect(ui->txtIP, &QLineEdit::textChanged, this, &TfrmIPInput::txtChange);
    connect(ui->txtUserID, &QLineEdit::textChanged, this, &TfrmIPInput::txtChange);
    connect(ui->btnIPInput, &QPushButton::clicked, this, &TfrmIPInput::btnIPInputClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmIPInput::btnCloseClick);
    FormCreate(settings);
}

TfrmIPInput::~TfrmIPInput() = default;

QString TfrmIPInput::getErrorMessage(const QString& address, const QString& userID)
{
    return UserFile::getErrorMessage(address, userID);
}

// A settings file that fails while being read is reported and leaves the fields empty and the
// button in its initial, enabled state until a field is edited.
void TfrmIPInput::FormCreate(const UserSettings& settings)
{
    if (fillFromUserFile(*this, settings, *ui->txtIP, *ui->txtUserID))
        txtChange();
}

void TfrmIPInput::offerServers(LanDiscovery& lan)
{
    new ServerSuggestions(*ui->txtIP, lan, Protocol::Port);
}

void TfrmIPInput::txtChange()
{
    ui->btnIPInput->setEnabled(bothFilled(*ui->txtIP, *ui->txtUserID));
}

void TfrmIPInput::IPInput()
{
    const QString address = ui->txtIP->text();
    const QString userID = ui->txtUserID->text();
    if (!confirmComplete(*this, address, userID))
        return;
    emit connectRequested(address, userID);
    accept();
}

void TfrmIPInput::btnIPInputClick()
{
    IPInput();
}

void TfrmIPInput::btnCloseClick()
{
    reject();
}

// Key preview: Enter typed in either edit box asks to connect, even while the button is
// disabled; the edit box still sees the key.
bool TfrmIPInput::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui->txtIP || watched == ui->txtUserID) && isEnterPress(event))
        IPInput();
    return QDialog::eventFilter(watched, event);
}

// Enter presses the focused button; Escape does not close the dialog.
void TfrmIPInput::keyPressEvent(QKeyEvent* event)
{
    if (isEnterPress(event)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
