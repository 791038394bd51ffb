#pragma once

#include <QString>

// The texts of the file errors the programs report: "File access denied", "Disk full",
// "I/O error <n>" and the like, from the system's error number.
QString fileErrorText(int errorNumber);
