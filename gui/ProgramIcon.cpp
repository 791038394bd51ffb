#include "ProgramIcon.h"

QIcon ProgramIcon(const QString& name)
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(name).arg(size), QSize(size, size));
    return icon;
}
