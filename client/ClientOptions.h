#pragma once

#include <QString>

// The client's own choices beyond the connection settings, which KivoUser.ini keeps in
// exactly its two lines: Kivo.conf beside it, in QSettings' INI form. Each choice is off
// unless the user switched it on; a file that is missing or cannot be read leaves it off.
class ClientOptions {
public:
    // An empty path keeps the choices for this run only.
    explicit ClientOptions(QString path = QString());

    bool reconnects() const { return m_reconnects; }
    bool showsTime() const { return m_showsTime; }
    // The choice holds for this run either way; false and the reason when it could not be
    // kept for the next.
    bool setReconnects(bool on, QString* error);
    bool setShowsTime(bool on, QString* error);

    const QString& path() const { return m_path; }

private:
    bool store(const char* key, bool on, QString* error) const;

    QString m_path;
    bool m_reconnects = false;
    bool m_showsTime = false;
};
