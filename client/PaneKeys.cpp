#include "PaneKeys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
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
                   QAbstractItemView& members)
    : QObject(&window)
    , m_panes{&input, &messages, &members}
    , m_messages(messages)
    , m_members(members)
{
    input.installEventFilter(this);
    members.installEventFilter(this);
    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), &window);
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), &window);
    connect(next, &QShortcut::activated, this, [this] { cycle(1); });
    connect(previous, &QShortcut::activated, this, [this] { cycle(-1); });
}

bool PaneKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (watched == &m_members) {
        if (!key.matches(QKeySequence::Copy))
            return false;
        copySelectedMembers();
        return true;
    }
    return scrollMessages(key);
}

bool PaneKeys::scrollMessages(const QKeyEvent& key)
{
    for (const auto& [sequence, action] : ScrollKeys) {
        if (key.matches(sequence)) {
            m_messages.verticalScrollBar()->triggerAction(action);
            return true;
        }
    }
    return false;
}

// The list's own copy takes the current member alone.
void PaneKeys::copySelectedMembers()
{
    QModelIndexList selected = m_members.selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    std::sort(selected.begin(), selected.end());
    QStringList names;
    for (const QModelIndex& row : selected)
        names.append(row.data().toString());
    QApplication::clipboard()->setText(names.join(u'\n'));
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
