#include "KivoApplication.h"

#include "Cp932.h"
#include "JapaneseFont.h"
#include "LineEditAccessible.h"
#include "ModalMessage.h"

#include <QAccessible>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>

#include <exception>

KivoApplication::KivoApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Without Debian's qt6-translations-l10n Qt's texts simply stay English.
    if (m_qtTranslation.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTranslation);
    setFont(japaneseUiFont());
    // After QApplication's own factory, so that ours is asked first.
    QAccessible::installFactory(LineEditAccessible::create);
}

// The window whose event failed, else the active one; none while no window is up.
QWidget* KivoApplication::windowOf(QObject* receiver)
{
    // Receivers such as timers and socket notifiers are no widgets and have no window of their
    // own.
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window();
    return activeWindow();
}

bool KivoApplication::canConvertCp932()
{
    if (Cp932::isAvailable())
        return true;
    ModalMessage::reportError(nullptr, QString::fromLatin1(Cp932::MissingConverterText));
    return false;
}

bool KivoApplication::notify(QObject* receiver, QEvent* event)
{
    // Only exceptions derived from std::exception are caught; others pass on to the caller.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ModalMessage::reportError(windowOf(receiver), QString::fromLocal8Bit(error.what()));
    }
    return false;
}
