#include "ClientOptions.h"

#include <QSettings>

#include <utility>

namespace {

constexpr char ReconnectKey[] = "AutoReconnect";
constexpr char ShowTimeKey[] = "ShowTime";

// Only "true" switches a choice on: anything else a hand or a broken disk left is off.
bool isOn(const QSettings& file, const char* key)
{
    return file.value(QLatin1String(key)).toString() == QLatin1String("true");
}

} // namespace

ClientOptions::ClientOptions(QString path)
    : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    const QSettings file(m_path, QSettings::IniFormat);
    m_reconnects = isOn(file, ReconnectKey);
    m_showsTime = isOn(file, ShowTimeKey);
}

bool ClientOptions::setReconnects(bool on, QString* error)
{
    m_reconnects = on;
    return store(ReconnectKey, on, error);
}

bool ClientOptions::setShowsTime(bool on, QString* error)
{
    m_showsTime = on;
    return store(ShowTimeKey, on, error);
}

// QSettings makes the folder and replaces the file whole, or leaves it as it was.
bool ClientOptions::store(const char* key, bool on, QString* error) const
{
    if (m_path.isEmpty())
        return true;
    QSettings file(m_path, QSettings::IniFormat);
    file.setValue(QLatin1String(key), on);
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    *error =
        QStringLiteral("設定を %1 に保存できませんでした。次に起動したときは元の設定に戻ります。")
            .arg(m_path);
    return false;
}
