#pragma once

#include <QDialog>

#include <memory>

class LanDiscovery;
class UserSettings;
namespace Ui {
class TfrmUserOption;
}

// frmUserOption: edits the two values of the settings file. Saving changes only the file;
// the connection dialog reads it at the next start.
class TfrmUserOption : public QDialog {
    Q_OBJECT
public:
    // The settings must outlive the dialog: every showing asks them again.
    explicit TfrmUserOption(const UserSettings& settings, QWidget* parent = nullptr);
    ~TfrmUserOption() override;

    static QString getErrorMessage(const QString& address, const QString& userID);
    // Offers the servers lan finds on txtIP while the dialog is shown; lan must outlive it.
    void offerServers(LanDiscovery& lan);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void showSettingsPath();
    void txtChange();
    void btnSaveClick();
    void btnCloseClick();

    std::unique_ptr<Ui::TfrmUserOption> ui;
    const UserSettings& m_settings;
};
