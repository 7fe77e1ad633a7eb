#!/usr/bin/python3
"""Reads a program over AT-SPI as a screen reader does.

  atspi-reader.py tree APP        prints APP's accessibility tree, one object a line
  atspi-reader.py events APP SECS prints APP's name, description, text, showing and focus changes for SECS
  atspi-reader.py texts APP       asks every text of APP for every piece a screen reader reads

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
        if event.type.startswith("object:state-changed:"):
            data = str(event.detail1)
        print("%s | %s | %s | %s" % (event.type, role, one_line(source_name), one_line(data)), flush=True)

    for kind in ("object:property-change:accessible-name", "object:property-change:accessible-description",
                 "object:text-changed:insert", "object:text-changed:delete", "object:state-changed:showing",
                 "object:state-changed:focused"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    return 0


BOUNDARIES = {
    pyatspi.TEXT_BOUNDARY_CHAR: "char",
    pyatspi.TEXT_BOUNDARY_WORD_START: "word-start",
    pyatspi.TEXT_BOUNDARY_WORD_END: "word-end",
    pyatspi.TEXT_BOUNDARY_SENTENCE_START: "sentence-start",
    pyatspi.TEXT_BOUNDARY_SENTENCE_END: "sentence-end",
    pyatspi.TEXT_BOUNDARY_LINE_START: "line-start",
    pyatspi.TEXT_BOUNDARY_LINE_END: "line-end",
}
# The granularities of GetStringAtOffset: character, word, sentence, line, paragraph.
GRANULARITIES = range(5)


def text_objects(node, found):
    try:
        node.queryText()
        found.append(node)
    except NotImplementedError:
        pass
    for child in node:
        if child is not None:
            text_objects(child, found)


def unanswered(failure):
    """A call the program did not answer, as against one it refused."""
    message = str(failure)
    return "NoReply" in message or "Timeout" in message or "did not receive a reply" in message.lower()


def ask_texts(name):
    """Every text object of the program, each asked for the text at, before and after each
    offset from -2 to past its end by each boundary, its characters and its strings; a line
    per object, and the first call left unanswered."""
    # A program that answers answers at once: a few seconds is plenty, and a hang shows.
    pyatspi.setTimeout(5000, 15000)
    application = find_application(name, 20)
    if application is None:
        print("no application named " + name)
        return 1
    found = []
    text_objects(application, found)
    for node in found:
        text = node.queryText()
        length = text.characterCount
        calls = 0
        refused = 0
        for offset in range(-2, length + 3):
            queries = [("character %d" % offset, lambda: text.getCharacterAtOffset(offset))]
            for boundary, label in BOUNDARIES.items():
                for side, ask in (("before", text.getTextBeforeOffset), ("at", text.getTextAtOffset),
                                  ("after", text.getTextAfterOffset)):
                    queries.append(("%s %s %d" % (label, side, offset),
                                    lambda ask=ask, boundary=boundary: ask(offset, boundary)))
            for granularity in GRANULARITIES:
                queries.append(("string %d at %d" % (granularity, offset),
                                lambda granularity=granularity: text.getStringAtOffset(offset, granularity)))
            for query, call in queries:
                calls += 1
                try:
                    call()
                except Exception as failure:
                    if unanswered(failure):
                        print("UNANSWERED %s | %s | %s: %s" % (node.getRoleName(), one_line(node.name), query,
                                                               failure), flush=True)
                        return 1
                    refused += 1
        print("%s | %s | %d characters | %d calls | %d refused" % (node.getRoleName(), one_line(node.name),
                                                                    length, calls, refused), flush=True)
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "tree":
        return print_tree(sys.argv[2])
    if len(sys.argv) >= 3 and sys.argv[1] == "texts":
        return ask_texts(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == "events":
        return print_events(sys.argv[2], float(sys.argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
