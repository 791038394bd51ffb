#pragma once

#include <QDialog>

#include <memory>

class TfrmKivo;
namespace Ui {
class TfrmIPInput;
}

// frmIPInput: asks for the server address and the user ID before the client connects,
// filled in advance from the settings file when it is created.
class TfrmIPInput : public QDialog {
    Q_OBJECT
public:
    TfrmIPInput(TfrmKivo& frmKivo, const QString& settingsPath, QWidget* parent = nullptr);
    ~TfrmIPInput() override;

    // The message for an incomplete entry, or the empty string.
    static QString getErrorMessage(const QString& address, const QString& userID);

    void IPInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(const QString& settingsPath);
    void txtChange();
    void btnIPInputClick();
    void btnCloseClick();

    std::unique_ptr<Ui::TfrmIPInput> ui;
    TfrmKivo& m_frmKivo;
};
