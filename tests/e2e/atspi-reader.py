#!/usr/bin/python3
"""Reads a program over AT-SPI as a screen reader does.

  atspi-reader.py tree APP        prints APP's accessibility tree, one object a line
  atspi-reader.py events APP SECS prints APP's name, description and text changes for SECS

A line of the tree is "<indent>role | name | description | states", then " | text: ..."
for an object with a text. Run by the system's Python 3, which has pyatspi.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_EXPANDABLE: "expandable",
    pyatspi.STATE_READ_ONLY: "read-only",
}


def find_application(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            if application is not None and application.name == name:
                return application
        time.sleep(0.2)
    return None


def one_line(text):
    return text.replace("\n", "\\n")


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def describe(node, depth):
    states = node.getState()
    shown = [label for state, label in STATES.items() if states.contains(state)]
    line = "%s%s | %s | %s | %s" % ("  " * depth, node.getRoleName(), one_line(node.name),
                                    one_line(node.description), ",".join(shown))
    text = text_of(node)
    if text is not None:
        line += " | text: " + one_line(text)
    print(line)
    for child in node:
        if child is not None:
            describe(child, depth + 1)


def print_tree(name):
    application = find_application(name, 20)
    if application is None:
        print("no application named " + name)
        return 1
    describe(application, 0)
    return 0


def print_events(name, seconds):
    def on_event(event):
        source = event.source
        try:
            if source.getApplication().name != name:
                return
            role = source.getRoleName()
            source_name = source.name
        except Exception:
            return
        data = event.any_data if isinstance(event.any_data, str) else ""
        print("%s | %s | %s | %s" % (event.type, role, one_line(source_name), one_line(data)), flush=True)

    for kind in ("object:property-change:accessible-name", "object:property-change:accessible-description",
                 "object:text-changed:insert", "object:text-changed:delete"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "tree":
        return print_tree(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == "events":
        return print_events(sys.argv[2], float(sys.argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
