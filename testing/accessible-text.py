#!/usr/bin/python3
# Reports the text of the focused text field of an application, for the dictation tests,
# without sending it any input: through the accessibility bus (AT-SPI) of the D-Bus session in
# the environment, as a screen reader reads it. Given the application's process id, it prints
# "ready" once a focused, editable text of that process is found, then "text <text>" after
# every change of its text (looked at every 10 ms), line breaks as spaces. It ends when its
# standard input ends.
import select
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        candidate = desktop.get_child_at_index(index)
        try:
            if candidate is not None and candidate.get_process_id() == pid:
                return candidate
        except GLib.Error:
            pass
    return None


def focused_text(accessible, depth=0):
    """The focused editable text below `accessible`, walked depth first."""
    if accessible is None or depth > 40:
        return None
    try:
        states = accessible.get_state_set()
        if (states.contains(Atspi.StateType.FOCUSED) and states.contains(Atspi.StateType.EDITABLE)
                and "Text" in accessible.get_interfaces()):
            return accessible
        for index in range(accessible.get_child_count()):
            found = focused_text(accessible.get_child_at_index(index), depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


def text_of(accessible):
    return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))


def main():
    pid = int(sys.argv[1])
    field = None
    # Starting an editor on a busy machine takes its time.
    deadline = time.monotonic() + 90
    while field is None:
        if time.monotonic() > deadline:
            sys.exit("no focused text in process %d" % pid)
        if select.select([sys.stdin], [], [], 0.1)[0] and not sys.stdin.buffer.read1(4096):
            return
        found = application(pid)
        if found is not None:
            field = focused_text(found)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    last = None
    while not select.select([sys.stdin], [], [], 0.01)[0] or sys.stdin.buffer.read1(4096):
        try:
            current = text_of(field)
        except GLib.Error:
            continue
        if current != last:
            last = current
            sys.stdout.write("text " + current.replace("\n", " ") + "\n")
            sys.stdout.flush()


main()
