#!/usr/bin/python3
"""Prints the accessibility tree of one process as a screen reader reads it over AT-SPI:
one line per object, "window<TAB>role<TAB>name<TAB>states", where window is the name of
the top-level object it belongs to. Exits 2 while the process is not on the bus yet.

With --events PID SECONDS it listens instead, as a screen reader listens: "ready" once its
listener is registered, then "showing<TAB>role<TAB>name<TAB>detail" for each object of that
process that becomes shown or hidden, until SECONDS are over.

With "PID --runs" it prints the text attribute runs instead (see print_runs)."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 12
MAX_CHILDREN = 50


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def walk(node, window, depth, out):
    states = node.get_state_set()
    shown = ",".join(
        name for name, state in (("showing", Atspi.StateType.SHOWING),
                                 ("focused", Atspi.StateType.FOCUSED))
        if states.contains(state))
    out.append("\t".join((clean(window), node.get_role_name(), clean(node.get_name()), shown)))
    if depth >= MAX_DEPTH:
        return
    for index in range(min(node.get_child_count(), MAX_CHILDREN)):
        child = node.get_child_at_index(index)
        if child is not None:
            walk(child, window, depth + 1, out)


# Attribute runs: what a reader that builds its line from the runs (Orca) is told.


def text_nodes(node, window, depth):
    if "Text" in node.get_interfaces():
        yield node, window
    if depth >= MAX_DEPTH:
        return
    for index in range(min(node.get_child_count(), MAX_CHILDREN)):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from text_nodes(child, window, depth + 1)


def print_runs(app):
    """One line per object with text, "window<TAB>role<TAB>name<TAB>text<TAB>runs", where runs
    are the "start-end" of Atspi.Text.get_attribute_run at every offset from 0 to the length."""
    out = []
    for window_index in range(app.get_child_count()):
        window = app.get_child_at_index(window_index)
        if window is None:
            continue
        for node, window_name in text_nodes(window, window.get_name(), 0):
            length = Atspi.Text.get_character_count(node)
            text = Atspi.Text.get_text(node, 0, length)
            runs = []
            for offset in range(length + 1):
                _, start, end = Atspi.Text.get_attribute_run(node, offset, False)
                runs.append("%d-%d" % (start, end))
            out.append("\t".join((clean(window_name), node.get_role_name(), clean(node.get_name()),
                                  clean(text), " ".join(runs))))
    print("\n".join(out))


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        if "--runs" in sys.argv[2:]:
            print_runs(app)
            return 0
        out = []
        for window_index in range(app.get_child_count()):
            window = app.get_child_at_index(window_index)
            if window is not None:
                walk(window, window.get_name(), 0, out)
        print("\n".join(out))
        return 0
    return 2


# Events, as a screen reader hears them: Orca speaks a notification when it becomes showing.
def listen(pid, seconds):
    from gi.repository import GLib

    def heard(event):
        source = event.source
        if source is None or source.get_process_id() != pid:
            return
        print("\t".join(("showing", source.get_role_name(), clean(source.get_name()),
                         str(event.detail1))), flush=True)

    # A name is cached: Orca keeps it fresh by listening to its changes too, registered first
    # so that a showing is never heard before its name is.
    names = Atspi.EventListener.new(lambda event: None)
    names.register("object:property-change:accessible-name")
    listener = Atspi.EventListener.new(heard)
    listener.register("object:state-changed:showing")
    GLib.timeout_add_seconds(seconds, Atspi.event_quit)
    print("ready", flush=True)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--events":
        sys.exit(listen(int(sys.argv[2]), int(sys.argv[3])))
    sys.exit(main())
