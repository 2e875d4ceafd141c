/*
 * Checks, with tables of window names, which paste key stroke a window gets and whether it must
 * ask for the clipboard's forms first. Qt Test runs each slot once for every row its _data twin
 * adds, and the slot fetches the row's columns by name. The functions under test take plain
 * strings, so no window or X server is involved.
 */
#include <QTest>

#include "Dictation/PasteGesture.h"

using namespace vesk;

// Makes the enum a meta-type, so that a test column can hold it; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(PasteGesture)

class PasteGestureTest : public QObject {
    Q_OBJECT

private slots:
    // WM_CLASS pairs as the programs set them.
    void gestureOfWindowClass_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<PasteGesture>("gesture");
        // The lists hold lower-case names, so this row also needs the comparison to ignore case.
        QTest::newRow("xterm") << "XTerm" << "xterm" << PasteGesture::shiftInsert;
        QTest::newRow("uxterm") << "UXTerm" << "uxterm" << PasteGesture::shiftInsert;
        QTest::newRow("rxvt-unicode") << "URxvt" << "urxvt" << PasteGesture::shiftInsert;
        QTest::newRow("Emacs") << "Emacs" << "emacs" << PasteGesture::shiftInsert;
        QTest::newRow("gvim") << "Gvim" << "gvim" << PasteGesture::shiftInsert;
        QTest::newRow("XEmacs") << "XEmacs" << "xemacs" << PasteGesture::shiftInsert;
        QTest::newRow("xfce4-terminal") << "Xfce4-terminal" << "xfce4-terminal" << PasteGesture::controlShiftV;
        QTest::newRow("GNOME Terminal") << "Gnome-terminal" << "gnome-terminal-server" << PasteGesture::controlShiftV;
        QTest::newRow("Konsole") << "konsole" << "konsole" << PasteGesture::controlShiftV;
        QTest::newRow("kitty") << "kitty" << "kitty" << PasteGesture::controlShiftV;
        QTest::newRow("Alacritty") << "Alacritty" << "Alacritty" << PasteGesture::controlShiftV;
        // The instance alone is enough for a match.
        QTest::newRow("by instance only") << "" << "kitty" << PasteGesture::controlShiftV;
        QTest::newRow("Qt line edit") << "vesk_paste_target" << "vesk_paste_target" << PasteGesture::controlV;
        QTest::newRow("GTK entry") << "Gtkentry.py" << "gtkentry.py" << PasteGesture::controlV;
        QTest::newRow("Tk entry") << "Tk" << "tk" << PasteGesture::controlV;
        // Names are compared whole: this one contains "xterm", yet equals no entry and falls
        // through to Ctrl+V.
        QTest::newRow("a name containing a terminal's") << "MyXTermNotes" << "myxtermnotes" << PasteGesture::controlV;
        QTest::newRow("no class") << "" << "" << PasteGesture::controlV;
    }
    void gestureOfWindowClass()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, instance);
        QFETCH(PasteGesture, gesture);
        QCOMPARE(pasteGestureFor(windowClass, instance), gesture);
    }

    void asksForFormatsFirst_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<bool>("asks");
        QTest::newRow("GNOME Terminal") << "Gnome-terminal" << "gnome-terminal-server" << true;
        QTest::newRow("GNOME Terminal by instance only") << "" << "gnome-terminal-server" << true;
        // It shares Ctrl+Shift+V with GNOME Terminal but not this answer: the two lookups use
        // separate lists.
        QTest::newRow("xfce4-terminal") << "Xfce4-terminal" << "xfce4-terminal" << false;
        QTest::newRow("Firefox") << "firefox-esr" << "Navigator" << false;
        QTest::newRow("no class") << "" << "" << false;
    }
    void asksForFormatsFirst()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, instance);
        QFETCH(bool, asks);
        // Unqualified, the name would find this slot, which takes no arguments, instead of the
        // function under test.
        QCOMPARE(vesk::asksForFormatsFirst(windowClass, instance), asks);
    }
};

QTEST_GUILESS_MAIN(PasteGestureTest)
#include "PasteGesture_test.moc"
