#pragma once

#include <QIcon>

// A program's own icon ("kivo" or "kivoserv") in every size it was rendered at.
QIcon programIcon(const QString& name);
