#pragma once

#include "LatestPerInterval.h"

#include <QString>
#include <QWidget>

#include <chrono>

// Tells a screen reader what happens while the user types in the window: a chat line that
// arrived, members who came or left. Qt 6.4 has no announcement that reaches AT-SPI; what a
// screen reader (Orca) speaks wherever the focus is, is an object of role notification that
// becomes showing. So this child, which draws nothing and takes no input, shows itself anew
// with each announcement as its name.
// As the desktop notices, at most one announcement an interval: the first at once, and when
// the interval is over the latest of those that came within it. Each is cut to TextLength
// characters, control characters visible. What is held back is dropped once the window is no
// longer active.
class ArrivalNotice : public QWidget {
    Q_OBJECT
public:
    explicit ArrivalNotice(QWidget& window);

    void announce(const QString& text);

    // The name the notification is given for a text.
    static QString spokenOf(const QString& text);

    // Longer than a person listens to; what a notice's body holds.
    static constexpr qsizetype TextLength = 240;
    // A flood is one announcement a second, each heard to its end or replaced by a newer one.
    static constexpr std::chrono::milliseconds Interval{1000};

    void setInterval(std::chrono::milliseconds interval) { m_spoken.setInterval(interval); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void speak(const QString& text);

    QWidget& m_window;
    LatestPerInterval<QString> m_spoken;
};
