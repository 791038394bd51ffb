/*
 * Builds the title from the running executable's path.
 */
#include "ProgramTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

QString programTitleFor(const QString& executablePath)
{
    // Only the last suffix goes: "Kivo.v2.exe" leaves "Kivo.v2".
    const QString name = QFileInfo(executablePath).completeBaseName();
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString programTitle()
{
    return programTitleFor(QCoreApplication::applicationFilePath());
}
