/*
 * Compares a window's named controls with a table of expected places, sizes and captions, going on
 * after a mismatch so that one run reports them all.
 */
#include "Controls.h"

#include "Printers.h"

#include <QWidget>

void ExpectLaidOut(const QWidget& window, std::initializer_list<Control> controls,
                   std::source_location caller)
{
    const ::testing::ScopedTrace trace(caller.file_name(), int(caller.line()), "laid out here");
    for (const Control& control : controls) {
        const auto* widget = Find<QWidget>(window, control.name);
        // Find has already recorded the failure.
        if (!widget)
            continue;
        EXPECT_EQ(widget->pos(), control.pos) << control.name;
        // A default QSize is invalid, which marks a size left out.
        if (control.size.isValid()) {
            EXPECT_EQ(widget->size(), control.size) << control.name;
        }
        // An empty but non-null caption is still compared, and demands a control without text.
        if (!control.caption.isNull()) {
            EXPECT_EQ(widget->property("text").toString(), control.caption) << control.name;
        }
    }
}
