#pragma once

#include <QApplication>
#include <QTranslator>

// The application object of both programs. It speaks Japanese whatever the locale: Qt's own
// dialogs and menus are translated and every window uses the Japanese UI font. A screen reader
// is told every line edit's value whole (LineEditAccessible). An exception that escapes an
// event handler is shown by the default error report and the event loop goes on.
class KivoApplication : public QApplication {
    Q_OBJECT
public:
    KivoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // False, after the default error report, when glibc cannot convert CP932: nothing that
    // comes or goes could be read then.
    static bool canConvertCp932();

private:
    static QWidget* windowOf(QObject* receiver);

    QTranslator m_qtTranslation;
};
