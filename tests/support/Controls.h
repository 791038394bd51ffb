#pragma once

#include "Widgets.h"

#include <QPoint>
#include <QSize>
#include <gtest/gtest.h>

#include <initializer_list>

class QWidget;

// Like Child, and a test failure naming the control when the window has none of that name.
template <typename T> T* Find(const QObject& parent, const char* name)
{
    T* child = Child<T>(parent, name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A control where its window declares it. A label sizes itself to its text: without a size,
// only its place is checked.
struct Control {
    const char* name;
    QPoint pos;
    QSize size = {};
};

// Checks every control's place and size in the window.
void ExpectLaidOut(const QWidget& window, std::initializer_list<Control> controls);
