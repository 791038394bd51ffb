#pragma once

#include <QApplication>

// The application object of both programs. An exception that escapes an event handler is
// shown by the default error report and the event loop goes on.
class KivoApplication : public QApplication {
    Q_OBJECT
public:
    KivoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
