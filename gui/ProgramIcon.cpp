#include "ProgramIcon.h"

#include <QDir>

// The build renders one PNG per size into :/icons/<name>/<size>.png; the sizes are listed
// once, in icons/CMakeLists.txt.
QIcon programIcon(const QString& name)
{
    QIcon icon;
    const QDir folder(QStringLiteral(":/icons/") + name);
    for (const QFileInfo& png : folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
        const int size = png.baseName().toInt();
        icon.addFile(png.filePath(), QSize(size, size));
    }
    return icon;
}
