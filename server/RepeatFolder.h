#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>

// Folds repeats of an event: the first is reported at once; identical ones within a window
// after it are only counted, and when the window ends with repeats in it, folded() tells how
// many and the next window starts. A window without repeats ends the watch, so the next one
// is a first again. Qt timers end the windows: they run only from the event loop, so a test
// decides when a window may end by when it lets the loop run.
class RepeatFolder : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultWindow{1000};
    // Distinct events watched at once; past this, further events are all reported.
    static constexpr qsizetype MaxWatched = 64;

    explicit RepeatFolder(std::chrono::milliseconds window = DefaultWindow,
                          QObject* parent = nullptr);

    // Applies to the watches that start from now on.
    void setWindow(std::chrono::milliseconds window) { m_window = window; }

    // True when the event is to be reported now, false when it was counted.
    bool admit(const QString& event);
    // Repeats counted and not yet told by folded().
    quint64 pending(const QString& event) const;
    qsizetype watched() const { return m_watches.size(); }

    // The event a fold is logged as: "<event>（同じエラー N 件）".
    static QString foldedEvent(const QString& event, quint64 count);

signals:
    void folded(const QString& event, quint64 count);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Watch {
        int timerId = 0;
        quint64 count = 0;
    };

    std::chrono::milliseconds m_window;
    QHash<QString, Watch> m_watches;
    QHash<int, QString> m_eventOfTimer;
};
