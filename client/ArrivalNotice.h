#pragma once

#include <QWidget>

// Tells a screen reader that a chat line arrived while the user types in the window. Qt 6.4
// has no announcement that reaches AT-SPI; what a screen reader (Orca) speaks wherever the
// focus is, is an object of role notification that becomes showing. So this child, which
// draws nothing and takes no input, shows itself anew with each line as its name.
class ArrivalNotice : public QWidget {
    Q_OBJECT
public:
    explicit ArrivalNotice(QWidget& window);

    void announce(const QString& line);
};
