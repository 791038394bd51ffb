/*
 * Lays out the designer form, then sets place, opacity, icon and name label in code; OK accepts
 * the dialog.
 */
#include "About.h"

#include "DialogSetup.h"
#include "ProgramIcon.h"
#include "ui_About.h"

namespace {
const QPoint DialogPlace(586, 158);
constexpr qreal Opacity = 200.0 / 255.0;
constexpr int IconSize = 32;
} // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmAbout>())
{
    ui->setupUi(this);
    setupFixedDialog(*this, DialogPlace);
    setWindowOpacity(Opacity);

    ui->Image1->setPixmap(programIcon(QStringLiteral("kivo")).pixmap(IconSize, IconSize));
    // Copied after setupFixedDialog has set the dialog's font, so the label keeps that family and
    // differs only in size and weight.
    QFont nameFont = font();
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    ui->Label1->setFont(nameFont);
    ui->Label1->setStyleSheet(QStringLiteral("color: red;"));
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::btnOKClick()
{
    accept();
}
