#pragma once

#include <QAccessible>

class QMetaObject;

// Gives every widget of a class the role a screen reader is told, where Qt's own guess
// from the base class is wrong (a plain QWidget as top-level window reads as a filler).
// Call before the first widget of the class is created: Qt keeps the interface it made.
void setAccessibleRole(const QMetaObject& widgetClass, QAccessible::Role role);
