/*
 * Folds the system's error numbers into a few fixed texts, so different causes can read the same.
 */
#include "FileErrors.h"

#include <cerrno>

QString fileErrorText(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return QStringLiteral("File not found");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Disk full");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case ENAMETOOLONG:
        return QStringLiteral("Invalid filename");
    // Only here does the number survive: 5 gives "I/O error 5".
    default:
        return QStringLiteral("I/O error %1").arg(errorNumber);
    }
}
