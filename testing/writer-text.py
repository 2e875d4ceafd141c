#!/usr/bin/python3
# Reports the text of the document LibreOffice Writer shows, for the dictation tests, without
# sending it any input: it connects to the office through the pipe named on the command line
# (soffice --accept="pipe,name=NAME;urp;"), prints "ready" once a text document is open, then
# "text <text>" after every change of its text (looked at every 10 ms). When its standard
# input ends, it ends the office, the dictated text unsaved.
import select
import sys
import time

import uno


def connect(pipe):
    resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
    for _ in range(600):
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            time.sleep(0.1)
    sys.exit("no office on pipe " + pipe)


def document(context):
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    for _ in range(600):
        component = desktop.getCurrentComponent()
        if component is not None and component.supportsService("com.sun.star.text.TextDocument"):
            return component
        time.sleep(0.1)
    sys.exit("no text document")


context = connect(sys.argv[1])
written = document(context)
text = written.getText()
sys.stdout.write("ready\n")
sys.stdout.flush()
last = None
while not select.select([sys.stdin], [], [], 0.01)[0] or sys.stdin.buffer.read1(4096):
    current = text.getString()
    if current != last:
        last = current
        sys.stdout.write("text " + current.replace("\n", " ") + "\n")
        sys.stdout.flush()
try:
    # A document with unsaved changes would hold the office open, asking whether to keep them.
    written.setModified(False)
    context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context).terminate()
except Exception:
    pass
