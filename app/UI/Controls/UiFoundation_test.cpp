/*
 * Tests the arithmetic behind level bars and sliders, then the QML controls in a running engine,
 * the desktop services and the audio player. The desktop tests replace the outside world with a
 * private bus, a fake file manager and a URL handler that collects what would be opened. URL
 * handlers and named bus connections belong to the whole process, so the tests that set them take
 * them down at their end. Results that arrive through the event loop are polled with the QTRY
 * macros.
 */
#include <cmath>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusError>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "Platform/Media/M4aFileWriter.h"
#include "UI/Controls/AudioPlayer.h"
#include "UI/Controls/ControlRules.h"
#include "UI/Controls/SystemDesktopServices.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

/// A file manager on the test's own bus that notes what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Grows with each call, so a file asked for twice would appear twice and fail the comparison.
    QStringList shown;

public slots:
    // D-Bus finds this slot by its name and argument types, so both have to match the call that
    // revealFile sends: a string list, then a string.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

/// Takes the URLs that QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Called by the name passed to setUrlHandler, so it has to remain a slot that takes one QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Writes a 440 Hz sine at a fifth of full scale, with 48000 samples for each second: 2.0 seconds
// make 96000 samples.
void writeTone(const std::filesystem::path &file, double seconds)
{
    media::M4aFileWriter writer(file);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * float(std::sin(double(i) * 2 * M_PI * 440 / 48000));
    writer.write(samples.data(), samples.size());
    writer.close();
}

} // namespace

class UiFoundationTest : public QObject {
    Q_OBJECT

private slots:
    // Fills the table for the test of the same name, which then runs once per row. The outer rows
    // pin the limits: 0.8 tripled is 2.4 and is held at 1, and -0.5 is held at 0. Not a number has
    // a row because it compares false with everything and could slip through a plain clamp.
    void levelBarFillsThreeTimesTheLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("said");
        QTest::newRow("silence") << 0.0 << 0.0 << "0%";
        QTest::newRow("negative") << -0.5 << 0.0 << "0%";
        QTest::newRow("not a number") << std::nan("") << 0.0 << "0%";
        QTest::newRow("a tenth") << 0.1 << 0.3 << "30%";
        QTest::newRow("one third") << 1.0 / 3.0 << 1.0 << "100%";
        QTest::newRow("loud") << 0.8 << 1.0 << "100%";
    }
    void levelBarFillsThreeTimesTheLevel()
    {
        QFETCH(double, level);
        QFETCH(double, fraction);
        QFETCH(QString, said);
        // Compared with a tolerance, since three times 0.1 is not exactly 0.3 in binary floating
        // point.
        QVERIFY(std::abs(ControlRules::levelFraction(level) - fraction) < 1e-6);
        QCOMPARE(ControlRules::levelText(level), said);
    }

    void sliderFollowsOnlyRealChanges()
    {
        QVERIFY(!ControlRules::sliderFollows(5.0, 5.0));
        // A gap of 0.00005 counts as rounding and is ignored, while the 0.001 below is a change to
        // follow.
        QVERIFY(!ControlRules::sliderFollows(5.0, 5.00005));
        QVERIFY(ControlRules::sliderFollows(5.0, 5.001));
        QVERIFY(ControlRules::sliderFollows(5.0, 4.5));
    }

    // The shared controls as QML makes them.
    void tickedSliderFollowsItsValueAndKeepsItsRange()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Vesk\nTickedSlider { width: 200; boundValue: 5; rangeFrom: 0; rangeTo: 10; tickCount: 11 }",
                          QUrl());
        // create() returns null when the QML has errors, so the check has to come before any
        // property is read. The caller owns the object.
        std::unique_ptr<QObject> slider(component.create());
        QVERIFY2(slider, qPrintable(component.errorString()));
        QCOMPARE(slider->property("value").toDouble(), 5.0);
        QCOMPARE(slider->property("to").toDouble(), 10.0);

        slider->setProperty("boundValue", 5.00005); // rounding elsewhere: the knob stays
        QCOMPARE(slider->property("value").toDouble(), 5.0);
        slider->setProperty("boundValue", 5.001);
        QVERIFY(std::abs(slider->property("value").toDouble() - 5.001) < 1e-6);
        slider->setProperty("rangeTo", 20.0); // the range is taken once
        QCOMPARE(slider->property("to").toDouble(), 10.0);
        slider->setProperty("value", 7.25); // the knob rests between ticks
        QCOMPARE(slider->property("value").toDouble(), 7.25);

        // The slider is known here only as a QObject, so its signal and its call are looked up by
        // name at run time. Invoking moved takes the place of a drag, and the value reported has
        // to be the knob's own 7.25, not the bound 5.001.
        QSignalSpy edited(slider.get(), SIGNAL(edited(double)));
        QMetaObject::invokeMethod(slider.get(), "moved");
        QCOMPARE(edited.count(), 1);
        QCOMPARE(edited.first().first().toDouble(), 7.25);
    }

    void levelBarFillsItsShareOfTheWidth()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Vesk\nLevelBar { width: 200; level: 0.1 }", QUrl());
        std::unique_ptr<QObject> bar(component.create());
        QVERIFY2(bar, qPrintable(component.errorString()));
        // The fill is found as the bar's second child, so a new order of children in LevelBar
        // breaks this lookup. At level 0.1 it should be 0.1 * 3 * 200 = 60 pixels wide.
        const auto fill = [&] { return qobject_cast<QQuickItem *>(bar.get())->childItems().at(1)->width(); };
        QTRY_VERIFY(std::abs(fill() - 60) < 0.5);
        bar->setProperty("level", 0.5);
        QTRY_VERIFY(std::abs(fill() - 200) < 0.5);
        bar->setProperty("level", -1.0);
        QTRY_VERIFY(fill() < 0.5);
    }

    // A recording's meters cost only their changes: each level the recorder publishes draws
    // one frame, and a level that moves the fill by less than a pixel draws none.
    void levelBarDrawsEachChangeOnce()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Vesk\n"
                          "Window { width: 220; height: 20; visible: true\n"
                          "    LevelBar { objectName: \"bar\"; x: 10; y: 7; width: 200; level: 0.1 } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("bar"));
        QVERIFY(bar);
        const auto fill = [&] { return bar->childItems().at(1)->width(); };
        QTRY_COMPARE(fill(), 60.0);
        int frames = 0;
        // With the test object as context, the count is raised on the test's thread even when the
        // scene is rendered on another one.
        connect(window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        // Many frames of the screen's rate: long enough for all the drawing a change sets off.
        constexpr int look = 300;

        // Lets the drawing from the window's start die down, so that the count begins with a still
        // scene.
        QTest::qWait(look);
        frames = 0;
        bar->setProperty("level", 0.2);
        // Read without waiting: the fill has to jump to 0.2 * 3 * 200 = 120 pixels, as an
        // animation would need more than the one frame allowed below.
        QCOMPARE(fill(), 120.0);
        QTest::qWait(look);
        QCOMPARE(frames, 1);

        frames = 0;
        bar->setProperty("level", 0.2004); // 120.24 pixels
        QTest::qWait(look);
        QCOMPARE(fill(), 120.0);
        QCOMPARE(frames, 0);
    }

    void revealAsksTheFileManager()
    {
        testing::PrivateSessionBus bus;
        QVERIFY(bus.start());
        // Qt keeps connections by name, so the two names have to differ for service and client to
        // be separate peers on the bus.
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "file-manager");
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "client");
        FakeFileManager manager;
        QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.FileManager1"));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");

        SystemDesktopServices desktop(client);
        desktop.revealFile("/tmp/Vesk/recordings/Meeting 1.m4a");
        QTRY_COMPARE(manager.shown, QStringList{"file:///tmp/Vesk/recordings/Meeting%201.m4a"});
        // The fallback would open the folder only after the reply, so an unwanted URL needs a
        // moment to show up.
        QTest::qWait(50);
        QVERIFY(catcher.urls.isEmpty());
        QDesktopServices::unsetUrlHandler("file");
        QDBusConnection::disconnectFromBus("file-manager");
        QDBusConnection::disconnectFromBus("client");
    }

    void revealWithoutAFileManagerOpensTheFolder()
    {
        testing::PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "lonely");
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");

        SystemDesktopServices desktop(client);
        // Nobody has registered the file manager's name on this bus, so the call ends in an error
        // and the parent folder is opened.
        desktop.revealFile("/tmp/Vesk/recordings/a.m4a");
        QTRY_COMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile("/tmp/Vesk/recordings")});

        // No session bus at all: the folder at once.
        SystemDesktopServices busless(QDBusConnection(QStringLiteral("not-connected")));
        busless.revealFile("/tmp/x/y.m4a");
        QCOMPARE(catcher.urls.last(), QUrl::fromLocalFile("/tmp/x"));

        desktop.openFolder("/tmp/Vesk/recordings");
        QCOMPARE(catcher.urls.last(), QUrl::fromLocalFile("/tmp/Vesk/recordings"));
        QDesktopServices::unsetUrlHandler("file");
        QDBusConnection::disconnectFromBus("lonely");
    }

    void openUrlAndClipboard()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        // Neither openUrl nor copyText uses the bus, so an unconnected one will do.
        SystemDesktopServices desktop(QDBusConnection(QStringLiteral("not-connected")));
        desktop.openUrl(QUrl("mailto:support@example.com?subject=Hi"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl("mailto:support@example.com?subject=Hi")});
        QDesktopServices::unsetUrlHandler("mailto");

        // The tab, the double space and the letters outside ASCII have to come back unchanged.
        desktop.copyText(QString::fromUtf8("[1:05]\tSpeaker 1  Grüße"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("[1:05]\tSpeaker 1  Grüße"));
    }

    // A real file through the real player and the test's sound server.
    void playerPlaysPausesSeeksAndLetsGo()
    {
        // Declared before the player and so destroyed after it, which keeps the folder in place
        // while the player exists.
        testing::TemporaryFolder folder;
        const auto file = folder.path() / "tone.m4a";
        writeTone(file, 2.0);

        AudioPlayer player;
        QVERIFY(!player.hasMedia());
        QCOMPARE(player.playPauseName(), "Play");
        player.play(); // nothing to play
        QVERIFY(!player.playing());

        player.setFile(file);
        QVERIFY(player.hasMedia());
        // The length is known only once the file has loaded, so it is polled. It is in
        // milliseconds: 2.0 seconds should read as 2000, give or take 100.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player.duration() - 2000) < 100, 10000);
        QCOMPARE(player.durationText(), "0:02");
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.playing(), 5000);
        QCOMPARE(player.playPauseName(), "Pause");
        QCOMPARE(player.playPauseSymbol(), "pause.fill");
        // A moving position shows that playback really advances, beyond the state merely saying
        // so.
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 200, 10000);
        player.togglePlaying();
        QTRY_VERIFY(!player.playing());
        // Far beyond the end at about 2000, so the position has to stay within the duration; the
        // -5 below has to land on 0.
        player.seek(99'000);
        QTRY_VERIFY(player.position() <= player.duration());
        player.seek(-5);
        QTRY_COMPARE(player.position(), qint64(0));

        player.setFile({});
        QVERIFY(!player.hasMedia());
    }
};

// Creates the application object and runs the test slots. The moc include after it is needed
// because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(UiFoundationTest)
#include "UiFoundation_test.moc"
