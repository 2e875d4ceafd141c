#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>

#include "Dictation/X11TextInjector.h"
#include "testing/TestEnvironment.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;

// Pastes into a line edit of another process (vesk_paste_target) on the display the test runs
// on (with-xvfb.sh), with the clipboard owned by that process, as a user's clipboard would be.
class X11TextInjectorTest : public QObject {
    Q_OBJECT

private:
    QProcess target_;
    QStringList lines_;
    QString text_;
    std::unique_ptr<testing::X11TestKeyboard> keyboard_;
    std::unique_ptr<X11TextInjector> injector_;

    void readTarget()
    {
        while (target_.canReadLine()) {
            const QString line = QString::fromUtf8(target_.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("text")))
                text_ = line.mid(5).trimmed();
            else
                lines_ << line;
        }
    }

    /// The line edit's text as the target last printed it.
    QString targetText()
    {
        readTarget();
        return text_;
    }

    /// The clipboard as the target reads it over X: "format=hex" lines.
    QStringList targetClipboard()
    {
        readTarget();
        lines_.clear();
        command("dump");
        QStringList formats;
        // The clipboard may be this process's own: keep serving it while the target reads.
        for (int tries = 0; tries < 1000 && !lines_.contains(QStringLiteral("dumped")); ++tries) {
            QTest::qWait(10);
            readTarget();
        }
        for (const QString &line : lines_) {
            if (line.startsWith(QLatin1String("clipboard ")))
                formats << line.mid(10).replace(QLatin1Char(' '), QLatin1Char('='));
        }
        lines_.clear();
        return formats;
    }

    QStringList original() const
    {
        return {"text/html=" + QByteArray("<b>ORIGINAL</b> clip").toHex(),
                "text/plain=" + QByteArray("ORIGINAL clip").toHex()};
    }

    void command(const QByteArray &line)
    {
        target_.write(line + '\n');
        target_.waitForBytesWritten();
    }

    void ownOriginal()
    {
        command("own");
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void clearTarget()
    {
        // Select all and delete, through the core keyboard as a user would.
        Display *display = keyboard_->display();
        const unsigned control = keyboard_->keycode("Control_L");
        keyboard_->coreKey(control, true);
        keyboard_->coreKey(keyboard_->keycode("a"), true);
        keyboard_->coreKey(keyboard_->keycode("a"), false);
        keyboard_->coreKey(control, false);
        keyboard_->coreKey(keyboard_->keycode("BackSpace"), true);
        keyboard_->coreKey(keyboard_->keycode("BackSpace"), false);
        XSync(display, False);
        QTRY_COMPARE(targetText(), QString());
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        keyboard_ = std::make_unique<testing::X11TestKeyboard>();
        target_.start(QString::fromStdString(testing::environmentPath("VESK_PASTE_TARGET")), {});
        QVERIFY(target_.waitForStarted());
        Window window = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                readTarget();
                for (const QString &line : lines_) {
                    if (line.startsWith(QLatin1String("window ")))
                        window = line.mid(7).toULong();
                }
                return window != 0;
            }(),
            10000);
        // No window manager runs: give the target the focus as one would.
        Display *display = keyboard_->display();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                XWindowAttributes attributes{};
                return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
            }(),
            10000);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    void cleanupTestCase()
    {
        target_.closeWriteChannel();
        if (!target_.waitForFinished(5000))
            target_.kill();
    }

    void init()
    {
        injector_ = std::make_unique<X11TextInjector>(QGuiApplication::clipboard());
        clearTarget();
        ownOriginal();
    }

    void pasteAndRestoreTwoFormats()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("Hello, wörld – dictated "));
        QTRY_COMPARE(targetText(), QStringLiteral("Hello, wörld – dictated"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void twoPastesInARow()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("first "));
        injector_->streamAppend(QStringLiteral("second "));
        QTRY_COMPARE(targetText(), QStringLiteral("first second"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void waitsForHeldModifiers()
    {
        const unsigned alt = keyboard_->keycode("Alt_L");
        keyboard_->coreKey(alt, true);
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("later "));
        QTest::qWait(300);
        QCOMPARE(targetText(), QString());
        keyboard_->coreKey(alt, false);
        QTRY_COMPARE(targetText(), QStringLiteral("later"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void nextDictationWithinTheRestoreDelayKeepsTheUsersClipboard()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("one "));
        QTRY_COMPARE(targetText(), QStringLiteral("one"));
        injector_->endStream();
        // The next dictation begins while the phrase is still on the clipboard.
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("two "));
        QTRY_COMPARE(targetText(), QStringLiteral("one two"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void outsideAStreamNothingIsPasted()
    {
        injector_->streamAppend(QStringLiteral("before "));
        injector_->beginStream();
        injector_->streamAppend(QString());
        injector_->streamAppend(QStringLiteral("inside "));
        QTRY_COMPARE(targetText(), QStringLiteral("inside"));
        injector_->endStream();
        injector_->endStream();
        injector_->streamAppend(QStringLiteral("after "));
        QTRY_COMPARE(sorted(targetClipboard()), original());
        QTest::qWait(300);
        QCOMPARE(targetText(), QStringLiteral("inside"));
        QCOMPARE(sorted(targetClipboard()), original());
    }

    void copyDuringTheDictationStays()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("phrase "));
        QTRY_COMPARE(targetText(), QStringLiteral("phrase"));
        command("copy newer");
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        injector_->endStream();
        QTest::qWait(300);
        QCOMPARE(targetClipboard(), QStringList({"text/plain=" + QByteArray("newer").toHex()}));
    }

    void emptyClipboardKeepsTheLastPhrase()
    {
        command("clear");
        QTRY_COMPARE(targetClipboard(), QStringList());
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("kept "));
        QTRY_COMPARE(targetText(), QStringLiteral("kept"));
        injector_->endStream();
        QTest::qWait(300);
        QVERIFY(targetClipboard().contains("text/plain=" + QByteArray("kept ").toHex()));
    }
};

QTEST_MAIN(X11TextInjectorTest)
#include "X11TextInjector_test.moc"
