#include "PaneKeys.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>

#include <utility>

namespace {

const std::pair<QKeySequence::StandardKey, QAbstractSlider::SliderAction> ScrollKeys[] = {
    {QKeySequence::MoveToPreviousPage, QAbstractSlider::SliderPageStepSub},
    {QKeySequence::MoveToNextPage, QAbstractSlider::SliderPageStepAdd},
    {QKeySequence::MoveToStartOfDocument, QAbstractSlider::SliderToMinimum},
    {QKeySequence::MoveToEndOfDocument, QAbstractSlider::SliderToMaximum},
};

} // namespace

PaneKeys::PaneKeys(QWidget& window, QLineEdit& input, QAbstractScrollArea& messages,
                   QWidget& members)
    : QObject(&window)
    , m_panes{&input, &messages, &members}
    , m_messages(messages)
{
    input.installEventFilter(this);
    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), &window);
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), &window);
    connect(next, &QShortcut::activated, this, [this] { cycle(1); });
    connect(previous, &QShortcut::activated, this, [this] { cycle(-1); });
}

bool PaneKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    for (const auto& [sequence, action] : ScrollKeys) {
        if (key->matches(sequence)) {
            m_messages.verticalScrollBar()->triggerAction(action);
            return true;
        }
    }
    return false;
}

// From outside the panes (the send button), either way leads to the input line. Not as a
// shortcut's focus: a line edit would select its whole draft, which the next key then wipes;
// like a click, the caret comes back where it was.
void PaneKeys::cycle(int step)
{
    const qsizetype count = m_panes.size();
    const qsizetype at = m_panes.indexOf(QApplication::focusWidget());
    const qsizetype next = at < 0 ? 0 : (at + step + count) % count;
    m_panes[next]->setFocus(Qt::OtherFocusReason);
}
