/*
 * Builds a dialog with a read-only text box above a close button. The constructor does everything:
 * it fills the box, wires the button and sets the size.
 */
#include "LineViewer.h"

#include "JapaneseFont.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QSize ViewerSize(520, 360);

} // namespace

LineViewer::LineViewer(const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLineViewer"));
    setWindowTitle(QStringLiteral("メッセージ全文"));
    setFont(japaneseUiFont());

    auto* memWhole = new QPlainTextEdit(this);
    memWhole->setObjectName(QStringLiteral("memWhole"));
    memWhole->setAccessibleName(QStringLiteral("メッセージ全文"));
    memWhole->setReadOnly(true);
    // Set after setReadOnly, which resets these flags itself; the keyboard flag lets the text be
    // selected without a mouse.
    memWhole->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memWhole->setUndoRedoEnabled(false);
    memWhole->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memWhole->setPlainText(text);

    auto* buttons = new QDialogButtonBox(this);
    // The reject role makes a click emit rejected, so the button ends in the same reject() as
    // Escape.
    QPushButton* btnClose =
        buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(memWhole);
    column->addWidget(buttons);
    resize(ViewerSize);
    // Focus starts in the text, so selection and copy keys work at once.
    memWhole->setFocus();
}
