#!/usr/bin/python3
# Another program the user types in: a window titled other-window with one entry, whose text
# is written to TEXT_FILE at each change, so a test sees which keys reached it.
#   typing-window.py TEXT_FILE
import os, sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import Gtk

text_file = sys.argv[1]


def written(entry):
    with open(text_file + '.tmp', 'w') as out:
        out.write(entry.get_text())
    os.replace(text_file + '.tmp', text_file)


window = Gtk.Window(title='other-window')
window.set_default_size(360, 120)
entry = Gtk.Entry()
entry.connect('changed', written)
window.add(entry)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
