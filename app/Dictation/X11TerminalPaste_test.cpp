#include <future>
#include <memory>

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>

#include "Dictation/PasteGesture.h"
#include "Dictation/X11ClipboardReader.h"
#include "Dictation/X11FocusedWindow.h"
#include "Dictation/X11TextInjector.h"
#include "testing/TemporaryFolder.h"
#include "testing/X11TestKeyboard.h"
#include "testing/X11WindowManager.h"

using namespace vesk;

Q_DECLARE_METATYPE(PasteGesture)

// Real terminal emulators running `cat > FILE` under openbox on the display the test runs on
// (with-xvfb.sh): the dictated phrase, then Return as the user types it, must end up in FILE,
// and the user's clipboard and PRIMARY selection (owned by this process) must come back
// afterwards.
class X11TerminalPasteTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::X11WindowManager> windowManager_;
    std::unique_ptr<testing::X11TestKeyboard> keyboard_;
    vesk::testing::TemporaryFolder folder_;

    /// The selection's UTF-8 text as another client reads it; this process serves the
    /// selection meanwhile.
    QByteArray selectionText(const QByteArray &selection)
    {
        auto reading = std::async(std::launch::async, [selection] { return readSelection(selection); });
        while (reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        for (const SelectionData &data : reading.get().content) {
            if (data.target == "UTF8_STRING")
                return data.bytes;
        }
        return {};
    }

    static QByteArray fileContent(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        windowManager_ = std::make_unique<testing::X11WindowManager>();
        keyboard_ = std::make_unique<testing::X11TestKeyboard>();
    }

    void cleanupTestCase()
    {
        keyboard_.reset();
        windowManager_.reset();
    }

    void phraseAndReturnReachTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<PasteGesture>("gesture");
        const QStringList command{"sh", "-c", "cat > \"$1\"", "sh"};
        QTest::newRow("xterm") << "xterm" << (QStringList{"-e"} + command) << "XTerm" << PasteGesture::shiftInsert;
        QTest::newRow("rxvt-unicode") << "urxvt" << (QStringList{"-e"} + command) << "URxvt"
                                      << PasteGesture::shiftInsert;
        QTest::newRow("xfce4-terminal (VTE)") << "xfce4-terminal" << (QStringList{"--disable-server", "-x"} + command)
                                              << "Xfce4-terminal" << PasteGesture::controlShiftV;
        QTest::newRow("kitty") << "kitty" << command << "kitty" << PasteGesture::controlShiftV;
        QTest::newRow("alacritty") << "alacritty" << (QStringList{"-e"} + command) << "Alacritty"
                                   << PasteGesture::controlShiftV;
    }
    void phraseAndReturnReachTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, windowClass);
        QFETCH(PasteGesture, gesture);
        const QString file = QString::fromStdString((folder_.path() / QTest::currentDataTag()).string());

        auto *original = new QMimeData;
        original->setData(QStringLiteral("text/plain"), "ORIGINAL clip");
        QGuiApplication::clipboard()->setMimeData(original);
        QGuiApplication::clipboard()->setText(QStringLiteral("ORIGINAL primary"), QClipboard::Selection);

        QProcess terminal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        // The terminals keep their settings and caches in the test's folder.
        const QString home = QString::fromStdString(folder_.path().string());
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        terminal.setProcessEnvironment(environment);
        terminal.start(program, arguments << file);
        QVERIFY2(terminal.waitForStarted(), qPrintable(program));
        Display *display = keyboard_->display();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto focus = focusedX11Window(display);
                return focus && focus->windowClass == windowClass;
            }(),
            30000);
        // A mapped window is not yet a terminal that reads keys: the shell's redirection
        // creating the file shows the terminal has started its program.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), 30000);
        const auto focus = focusedX11Window(display);
        QCOMPARE(pasteGestureFor(focus->windowClass, focus->instance), gesture);

        X11TextInjector injector(std::make_shared<SyntheticKeyLog>());
        injector.beginStream();
        injector.streamAppend(QStringLiteral("Hello, wörld – dictated "));
        injector.endStream();
        // The clipboard comes back (served by the injector now) only once the terminal has
        // fetched the phrase: had it come back earlier, the terminal would paste the user's
        // clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard() &&
                                     selectionText("CLIPBOARD") == QByteArray("ORIGINAL clip"),
                                 15000);
        // The terminals that paste PRIMARY got the phrase there too; the user's selection
        // comes back with the clipboard.
        QTRY_COMPARE(selectionText("PRIMARY"), QByteArray("ORIGINAL primary"));

        const unsigned enter = keyboard_->keycode("Return");
        keyboard_->coreKey(enter, true);
        keyboard_->coreKey(enter, false);
        QTRY_COMPARE_WITH_TIMEOUT(fileContent(file), QString("Hello, wörld – dictated \n").toUtf8(), 15000);

        terminal.terminate();
        if (!terminal.waitForFinished(5000))
            terminal.kill();
    }
};

QTEST_MAIN(X11TerminalPasteTest)
#include "X11TerminalPaste_test.moc"
