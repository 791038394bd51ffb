#pragma once

#include "Widgets.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <gtest/gtest.h>

#include <initializer_list>
#include <source_location>

class QWidget;

// Like Child, and a test failure naming the control when the window has none of that name.
template <typename T> T* Find(const QObject& parent, const char* name)
{
    T* child = Child<T>(parent, name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A control as its window declares it. A label sizes itself to its text: without a size, only
// its place is checked; without a caption, its text is not.
struct Control {
    const char* name;
    QPoint pos;
    QSize size = {};
    QString caption = {};
};

// Checks every control's place, size and caption in the window; failures name the caller's line.
void ExpectLaidOut(const QWidget& window, std::initializer_list<Control> controls,
                   std::source_location caller = std::source_location::current());
