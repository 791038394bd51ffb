#include "UserSettings.h"

#include "FileErrors.h"
#include "UserFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {
const QString FileName = QStringLiteral("KivoUser.ini");
} // namespace

UserSettings::UserSettings(const QString& programFolder, const QString& configFolder)
    : m_programFolder(programFolder)
    , m_configFolder(configFolder)
{
}

UserSettings UserSettings::forThisUser()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return UserSettings(QCoreApplication::applicationDirPath(),
                        config.isEmpty() ? QString() : config + QStringLiteral("/Kivo"));
}

// Asked every time: the answer may change while the program runs. Without a configuration
// folder there is nowhere else to go.
bool UserSettings::keepsBesideProgram() const
{
    return m_configFolder.isEmpty() || QFileInfo(m_programFolder).isWritable();
}

QString UserSettings::programFile() const
{
    return QDir(m_programFolder).filePath(FileName);
}

QString UserSettings::userFile() const
{
    return QDir(m_configFolder).filePath(FileName);
}

QString UserSettings::readPath() const
{
    if (keepsBesideProgram() || QFileInfo::exists(userFile()))
        return writePath();
    return programFile();
}

QString UserSettings::writePath() const
{
    return keepsBesideProgram() ? programFile() : userFile();
}

QString UserSettings::pathInUse() const
{
    const QString read = readPath();
    return QFileInfo::exists(read) ? read : writePath();
}

QString UserSettings::optionsPath() const
{
    return QFileInfo(writePath()).dir().filePath(QStringLiteral("Kivo.conf"));
}

// The configuration folder, and any missing parent, is made at the first save; errno then
// still tells of the mkdir that failed.
bool UserSettings::save(const QString& address, const QString& userID, QString* error) const
{
    errno = 0;
    if (!keepsBesideProgram() && !QDir().mkpath(m_configFolder)) {
        *error = fileErrorText(errno != 0 ? errno : EACCES);
        return false;
    }
    return UserFile::SaveUserFile(writePath(), address, userID, error);
}
