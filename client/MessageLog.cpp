#include "MessageLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace MessageLog {

QString withDefaultSuffix(const QString& chosenPath)
{
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.')))
        return chosenPath;
    return chosenPath + QLatin1Char('.') + QLatin1String(DefaultSuffix);
}

namespace {

bool writeLines(QFileDevice& file, const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines) {
        if (file.write(line) != line.size() || file.write("\r\n", 2) != 2)
            return false;
    }
    return file.flush();
}

} // namespace

bool save(const QString& path, const QList<QByteArray>& lines, QString* error)
{
    const QString cannotCreate = QStringLiteral("ファイル %1 を作成できません").arg(path);
    const QString cannotWrite = QStringLiteral("ストリームへの書き込みエラー");
    const QFileInfo existing(path);
    if (existing.isDir() || (existing.exists() && !existing.isWritable())) {
        *error = cannotCreate;
        return false;
    }
    // A device or a pipe is written to, never replaced by a renamed file.
    if (existing.exists() && !existing.isFile()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly)) {
            *error = cannotCreate;
            return false;
        }
        if (!writeLines(device, lines)) {
            *error = cannotWrite;
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = cannotCreate;
        return false;
    }
    if (!writeLines(file, lines) || !file.commit()) {
        *error = cannotWrite;
        return false;
    }
    return true;
}

} // namespace MessageLog
