#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmAbout;
}

// frmAbout: the program's name, version and where to get help.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TfrmAbout> ui;
};
