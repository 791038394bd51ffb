#pragma once

#include <QString>

// The title every box of ours carries: the executable's name without its extension,
// every letter after the first in lower case ("KivoServ" gives "Kivoserv").
QString programTitle();
QString programTitleFor(const QString& executablePath);
