#pragma once

#include <QObject>
#include <QPointer>

class QCoreApplication;

// Makes a composition that the input method cancels stay cancelled. Some input method
// contexts (ibus in Qt 6.4) keep their own copy of the composing text after the engine has
// hidden it, and commit that copy on the next Enter or focus change; resetting the context
// when the composition disappears without a commit drops the copy. Watches every widget of
// the application for as long as it lives; the application owns it.
class InputMethodGuard : public QObject {
    Q_OBJECT
public:
    explicit InputMethodGuard(QCoreApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget whose composition is on screen, if any.
    QPointer<QObject> m_composing;
};
