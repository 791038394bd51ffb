#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmUserOption;
}

// frmUserOption: edits the two values of the settings file. Saving changes only the file;
// the connection dialog reads it at the next start.
class TfrmUserOption : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserOption(const QString& settingsPath, QWidget* parent = nullptr);
    ~TfrmUserOption() override;

    static QString getErrorMessage(const QString& address, const QString& userID);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void txtChange();
    void btnSaveClick();
    void btnCloseClick();

    std::unique_ptr<Ui::TfrmUserOption> ui;
    QString m_settingsPath;
};
