#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns termination signals into a Qt signal on the event loop's thread, through a signalfd.
// block() must run before any thread starts, so that no thread takes the signals itself.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    static void block(std::initializer_list<int> signalNumbers);

    SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

    // 0, or the errno of the failed signalfd: then no signal is ever reported.
    int error() const { return m_error; }

signals:
    void received(int signalNumber);

private:
    void readSignal();

    int m_fd = -1;
    int m_error = 0;
    QSocketNotifier* m_notifier = nullptr;
};
