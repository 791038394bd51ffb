#include "MessageLog.h"

#include "ShownText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace MessageLog {

QString withDefaultSuffix(const QString& chosenPath, Format format)
{
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.')))
        return chosenPath;
    const char* suffix = format == Format::Utf8 ? Utf8Suffix : DefaultSuffix;
    return chosenPath + QLatin1Char('.') + QLatin1String(suffix);
}

namespace {

bool writeLines(QFileDevice& file, const QList<QByteArray>& lines, QByteArrayView lineEnd)
{
    for (const QByteArray& line : lines) {
        if (file.write(line) != line.size() ||
            file.write(lineEnd.data(), lineEnd.size()) != lineEnd.size())
            return false;
    }
    return file.flush();
}

QList<QByteArray> shownAsUtf8(const QList<QByteArray>& lines)
{
    QList<QByteArray> shown;
    shown.reserve(lines.size());
    for (const QByteArray& line : lines)
        shown.append(ShownText::whole(line).toUtf8());
    return shown;
}

bool saveLines(const QString& path, const QList<QByteArray>& lines, QByteArrayView lineEnd,
               QString* error)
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
        if (!writeLines(device, lines, lineEnd)) {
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
    if (!writeLines(file, lines, lineEnd) || !file.commit()) {
        *error = cannotWrite;
        return false;
    }
    return true;
}

} // namespace

bool save(const QString& path, const QList<QByteArray>& lines, QString* error, Format format)
{
    if (format == Format::Utf8)
        return saveLines(path, shownAsUtf8(lines), "\n", error);
    return saveLines(path, lines, "\r\n", error);
}

} // namespace MessageLog
