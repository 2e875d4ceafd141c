#!/usr/bin/python3
# A one-line text field of another toolkit, for the dictation tests: "tk" (Tk's entry) or
# "gtk" (a GTK 3 entry). It takes the keyboard focus when shown, prints "ready" then, and
# "text <text>" after every change of its text.
import sys


def report(text):
    sys.stdout.write("text " + text + "\n")
    sys.stdout.flush()


def ready():
    sys.stdout.write("ready\n")
    sys.stdout.flush()


def tk():
    import tkinter

    root = tkinter.Tk(className="vesktkentry")
    value = tkinter.StringVar()
    value.trace_add("write", lambda *_: report(value.get()))
    entry = tkinter.Entry(root, textvariable=value, width=60)
    entry.pack()
    entry.focus_set()
    root.after(200, ready)
    root.mainloop()


def gtk():
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    GLib.set_prgname("VeskGtkEntry")
    window = Gtk.Window(title="GTK entry")
    entry = Gtk.Entry()
    entry.set_width_chars(60)
    entry.connect("changed", lambda field: report(field.get_text()))
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    GLib.timeout_add(200, lambda: ready() and False)
    Gtk.main()


{"tk": tk, "gtk": gtk}[sys.argv[1]]()
