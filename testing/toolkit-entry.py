#!/usr/bin/python3
# A one-line text field of another toolkit, for the dictation tests: "tk" (Tk's entry), "gtk"
# (a GTK 3 entry) or "gtk-menu" (a GTK 3 entry below a menu bar). It takes the keyboard focus
# when shown, prints "ready" then, and "text <text>" after every change of its text.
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


def gtk(menu_bar=False):
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    GLib.set_prgname("VeskGtkMenuEntry" if menu_bar else "VeskGtkEntry")
    window = Gtk.Window(title="GTK entry")
    entry = Gtk.Entry()
    entry.set_width_chars(60)
    entry.connect("changed", lambda field: report(field.get_text()))
    if menu_bar:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        bar = Gtk.MenuBar()
        for name in ("_File", "_Edit", "_View"):
            item = Gtk.MenuItem.new_with_mnemonic(name)
            menu = Gtk.Menu()
            menu.append(Gtk.MenuItem(label="Nothing"))
            item.set_submenu(menu)
            bar.append(item)
        box.pack_start(bar, False, False, 0)
        box.pack_start(entry, False, False, 0)
        window.add(box)
    else:
        window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    GLib.timeout_add(200, lambda: ready() and False)
    Gtk.main()


{"tk": tk, "gtk": gtk, "gtk-menu": lambda: gtk(menu_bar=True)}[sys.argv[1]]()
