#pragma once

#include <QDialog>

#include <memory>

class LanDiscovery;
class UserSettings;
namespace Ui {
class TfrmIPInput;
}

// frmIPInput: asks for the server address and the user ID before the client connects,
// filled in advance from the settings file when it is created.
class TfrmIPInput : public QDialog {
    Q_OBJECT
public:
    // Reads the settings at once; they need not outlive the dialog.
    explicit TfrmIPInput(const UserSettings& settings, QWidget* parent = nullptr);
    ~TfrmIPInput() override;

    // The message for an incomplete entry, or the empty string.
    static QString getErrorMessage(const QString& address, const QString& userID);

    void IPInput();
    // Offers the servers lan finds on txtIP while the dialog is shown; lan must outlive it.
    void offerServers(LanDiscovery& lan);

signals:
    // Emitted before the dialog closes, for a receiver connected directly: an error the
    // receiver raises leaves the dialog open.
    void connectRequested(const QString& address, const QString& userID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(const UserSettings& settings);
    void txtChange();
    void btnIPInputClick();
    void btnCloseClick();

    std::unique_ptr<Ui::TfrmIPInput> ui;
};
