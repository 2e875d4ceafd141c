/*
 * Checks how AppSettings reads, defaults and writes the user's settings, along with the hotkey
 * table and the version text. The settings tests work from both sides: they plant or inspect raw
 * values through QSettings and compare them with what an AppSettings object reports, so the stored
 * form is held fixed as well as the accessors. Where a value has to survive a launch, a second
 * AppSettings object built afterwards plays the next start. Tests with a _data companion run once
 * per row, with the row's name telling which input failed.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Settings/AppSettings.h"
#include "Settings/AppVersion.h"
#include "Settings/DictationHotkey.h"
#include "testing/AppEnvironment.h"

using namespace vesk;

class AppSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, ahead of the first init(), so the call below has taken effect before
    // clear() erases whatever store a default-constructed QSettings then names. Keep it first:
    // init() is destructive.
    void initTestCase()
    {
        testing::useAppTestSettings();
    }
    // Runs before each test function and again before each data row, so a value planted by one row
    // cannot leak into the next. The "missing" rows further down depend on that, as they store
    // nothing themselves.
    void init() { QSettings().clear(); }

    void noStoredValuesGiveDefaultsAndWriteNothing()
    {
        AppSettings settings;
        QCOMPARE(settings.proxyBaseURL(), AppSettings::defaultProxyBaseURL);
        // Requires https of the default without pinning the host, so the address may change but
        // not its scheme.
        QVERIFY(settings.proxyBaseURL().startsWith(QLatin1String("https://")));
        QCOMPARE(settings.dictationHotkey(), DictationHotkey::rightOption);
        // Checked after the getters ran, so it covers both construction and reading: a default
        // must not end up stored, or a later change of the default would not reach this user.
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    // Walks one key through missing, stored and removed. Passing no e-mail has to delete the key,
    // not store an empty text, because an empty text would read back as a present value.
    void userEmailIsWrittenAndRemoved()
    {
        AppSettings settings;
        QCOMPARE(settings.userEmail(), std::nullopt);
        settings.setUserEmail(QStringLiteral("ada@example.com"));
        QCOMPARE(QSettings().value("auth.userEmail").toString(), QStringLiteral("ada@example.com"));
        // The temporary object has no memory of the assignment above, so the address can only come
        // from the store.
        QCOMPARE(AppSettings().userEmail(), std::optional<QString>("ada@example.com"));
        settings.setUserEmail(std::nullopt);
        QVERIFY(!QSettings().contains("auth.userEmail"));
        QCOMPARE(settings.userEmail(), std::nullopt);
    }

    // Three rows are raw values from the hotkey table; the other three match no entry and must
    // give rightOption. "RightShift" differs from "rightShift" in one capital letter, which is
    // enough, since the lookup is case-sensitive.
    void storedHotkeyIsReadOrFallsBack_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("fn") << "fn" << int(DictationHotkey::fn);
        QTest::newRow("rightShift") << "rightShift" << int(DictationHotkey::rightShift);
        QTest::newRow("leftControl") << "leftControl" << int(DictationHotkey::leftControl);
        QTest::newRow("left command is not offered") << "leftCommand" << int(DictationHotkey::rightOption);
        QTest::newRow("capital first letter") << "RightShift" << int(DictationHotkey::rightOption);
        QTest::newRow("empty") << "" << int(DictationHotkey::rightOption);
    }
    // The raw value is planted before the object is built because the hotkey is read at
    // construction; swapping the two lines would test the default in every row.
    void storedHotkeyIsReadOrFallsBack()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        QSettings().setValue(QStringLiteral("dictation.hotkey"), stored);
        AppSettings settings;
        QCOMPARE(int(settings.dictationHotkey()), expected);
        // An unknown value is replaced only in memory. "leftCommand" gives rightOption, yet the
        // key still holds "leftCommand" afterwards.
        QCOMPARE(QSettings().value(QStringLiteral("dictation.hotkey")).toString(), stored);
    }

    // The surrounding spaces and the final slash must survive: the setting is handed out as
    // stored, so whoever builds a request from it has to cope with such text.
    void storedBaseAddressIsTakenUnchanged()
    {
        QSettings().setValue(QStringLiteral("stt.proxyBaseURL"), QStringLiteral(" https://example.test/ "));
        QCOMPARE(AppSettings().proxyBaseURL(), QStringLiteral(" https://example.test/ "));
    }

    // Separates the two effects of a setter. Assigning the current value still writes the key but
    // emits nothing; assigning a different one does both.
    void assigningWritesAndNotifiesOnlyRealChanges()
    {
        AppSettings settings;
        QSignalSpy hotkeySpy(&settings, &AppSettings::dictationHotkeyChanged);
        QSignalSpy urlSpy(&settings, &AppSettings::proxyBaseURLChanged);

        // rightOption is already the value, as the store was empty at construction. The spy stays
        // at 0 while the key, missing until now, appears.
        settings.setDictationHotkey(DictationHotkey::rightOption);
        QCOMPARE(hotkeySpy.count(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("dictation.hotkey")).toString(), QStringLiteral("rightOption"));

        settings.setDictationHotkey(DictationHotkey::fn);
        QCOMPARE(hotkeySpy.count(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("dictation.hotkey")).toString(), QStringLiteral("fn"));
        // Built after the write, so it picks up fn from the store; the next two checks follow that
        // value through info() to its table row, 63 and 0x800000.
        const AppSettings reread;
        QCOMPARE(reread.dictationHotkey(), DictationHotkey::fn);
        QCOMPARE(info(reread.dictationHotkey()).keyCode, 63);
        QCOMPARE(info(reread.dictationHotkey()).flagMaskRaw, 0x800000u);

        // The same pair of steps for the address: the default leaves the count at 0 but gets
        // written, then another address raises it to 1.
        settings.setProxyBaseURL(AppSettings::defaultProxyBaseURL);
        QCOMPARE(urlSpy.count(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("stt.proxyBaseURL")).toString(), AppSettings::defaultProxyBaseURL);
        settings.setProxyBaseURL(QStringLiteral("https://other.test"));
        QCOMPARE(urlSpy.count(), 1);
    }

    // Spells the table out a second time, so reordering a row or altering a code fails here. The
    // order matters beyond the pickers, because info() uses the enum value as an index.
    void hotkeyTableKeepsItsOrderCodesAndMasks()
    {
        struct Row {
            const char *raw;
            std::int64_t keyCode;
            std::uint64_t mask;
            const char *keysym;
            unsigned x11;
            const char *name;
            const char *symbol;
        };
        const Row expected[] = {{"rightOption", 61, 0x80000, "Alt_R", 108, "Right Alt", "Alt"},
                                {"leftOption", 58, 0x80000, "Alt_L", 64, "Left Alt", "Alt"},
                                {"leftControl", 59, 0x40000, "Control_L", 37, "Left Control", "Ctrl"},
                                {"rightControl", 62, 0x40000, "Control_R", 105, "Right Control", "Ctrl"},
                                {"fn", 63, 0x800000, nullptr, 0, "Fn", "fn"},
                                {"rightCommand", 54, 0x100000, "Super_R", 134, "Right Super", "Super"},
                                {"rightShift", 60, 0x20000, "Shift_R", 62, "Right Shift", "Shift"}};
        // Compared before the loop, as QCOMPARE leaves the function on failure; the index below
        // therefore stays inside both arrays.
        QCOMPARE(allDictationHotkeys().size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const auto &entry = allDictationHotkeys()[i];
            QCOMPARE(QString::fromLatin1(entry.rawValue), QString::fromLatin1(expected[i].raw));
            QCOMPARE(entry.keyCode, expected[i].keyCode);
            QCOMPARE(entry.flagMaskRaw, expected[i].mask);
            // For fn both pointers are null, and fromLatin1() turns a null pointer into a null
            // QString, so the missing symbol compares equal without a special case.
            QCOMPARE(QString::fromLatin1(entry.x11Keysym), QString::fromLatin1(expected[i].keysym));
            QCOMPARE(entry.x11Keycode, expected[i].x11);
            QCOMPARE(displayName(entry.hotkey), QString::fromLatin1(expected[i].name));
            QCOMPARE(symbol(entry.hotkey), QString::fromLatin1(expected[i].symbol));
            QCOMPARE(isAvailable(entry.hotkey), expected[i].keysym != nullptr);
            // Closes the circle from raw text back to the enum value, which is the way a stored
            // hotkey is restored.
            QCOMPARE(dictationHotkeyFromRawValue(QString::fromLatin1(expected[i].raw)), entry.hotkey);
        }
    }

    // The settings one service owns are read and written at each call, under their keys.
    void serviceSettingsUseTheirKeys()
    {
        AppSettings settings;
        QCOMPARE(settings.micGain(), 0.0f);
        QCOMPARE(settings.selectedMicrophoneUID(), std::nullopt);
        QCOMPARE(settings.onboardingDone(), false);
        QCOMPARE(settings.updateFeedURL(), QUrl());
        // The getters above were answered from defaults alone; none of them may leave a key
        // behind.
        QVERIFY(QSettings().allKeys().isEmpty());

        settings.setMicGain(2.5f);
        settings.setSelectedMicrophoneUID(QStringLiteral("usb_mic"));
        settings.setOnboardingDone();
        QCOMPARE(QSettings().value(QStringLiteral("micGain")).toFloat(), 2.5f);
        QCOMPARE(QSettings().value(QStringLiteral("selectedMicrophoneUID")).toString(), QStringLiteral("usb_mic"));
        QCOMPARE(QSettings().value(QStringLiteral("onboardingDone")).toBool(), true);

        // Changes the gain behind the object's back. The same instance must then report 4.0 and
        // not the 2.5 it wrote itself, which shows that it keeps no copy. The feed address is
        // planted directly because AppSettings offers no setter for it.
        QSettings().setValue(QStringLiteral("micGain"), 4.0f);
        QSettings().setValue(QStringLiteral("updates.feedURL"), QStringLiteral("https://example.test/feed.json"));
        QCOMPARE(settings.micGain(), 4.0f);
        QCOMPARE(settings.selectedMicrophoneUID(), std::optional(QStringLiteral("usb_mic")));
        QCOMPARE(settings.onboardingDone(), true);
        QCOMPARE(settings.updateFeedURL(), QUrl(QStringLiteral("https://example.test/feed.json")));
    }

    void versionFallsBackToUnknown()
    {
        QCOMPARE(AppVersion::fromBuild(QString()), QStringLiteral("unknown"));
        QCOMPARE(AppVersion::fromBuild(QStringLiteral("1.4.2")), QStringLiteral("1.4.2"));
        // The build may or may not carry a version, so only non-emptiness can be required here.
        QVERIFY(!AppVersion::current().isEmpty());
    }

    // The model manager's choices are read as stored, nothing when missing, and written as given.
    void storedModelChoices()
    {
        AppSettings settings;
        // Tests for absence, not for empty text: a missing key has to give no value at all.
        QVERIFY(!settings.storedWhisperModel() && !settings.storedDictationLanguage()
                && !settings.storedWhisperInitialPrompt());
        QVERIFY(settings.storedPreferredLanguageCodes().isEmpty());
        settings.storeWhisperModel(QStringLiteral("ggml-small"));
        settings.storeDictationLanguage(QStringLiteral("de"));
        // Storing an empty prompt is a choice of its own. It must read back below as a present,
        // empty value, distinct from a prompt that was never stored.
        settings.storeWhisperInitialPrompt(QString());
        settings.storePreferredLanguageCodes({QStringLiteral("en")});
        const AppSettings reread;
        QCOMPARE(reread.storedWhisperModel(), std::optional<QString>(QStringLiteral("ggml-small")));
        QCOMPARE(reread.storedDictationLanguage(), std::optional<QString>(QStringLiteral("de")));
        QCOMPARE(reread.storedWhisperInitialPrompt(), std::optional<QString>(QString()));
        QCOMPARE(reread.storedPreferredLanguageCodes(), QStringList{QStringLiteral("en")});
        // Plants a plain empty text where a list is expected; it must read as an empty list, not
        // as a list with one empty code.
        QSettings().setValue(QLatin1String(AppSettings::preferredLanguageCodesKey), QString());
        QVERIFY(AppSettings().storedPreferredLanguageCodes().isEmpty());
    }

    // 244 is the fallback that the test passes in, so a row expecting 244 means the stored value
    // was refused. Text that parses as a number counts ("512" gives 512), while 0, -5 and "big" do
    // not.
    void modelSizes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("size");
        QTest::newRow("missing") << QVariant() << qint64(244);
        QTest::newRow("a number") << QVariant(300) << qint64(300);
        QTest::newRow("a number as text") << QVariant(QStringLiteral("512")) << qint64(512);
        QTest::newRow("zero") << QVariant(0) << qint64(244);
        QTest::newRow("negative") << QVariant(-5) << qint64(244);
        QTest::newRow("not a number") << QVariant(QStringLiteral("big")) << qint64(244);
    }
    void modelSizes()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, size);
        // An invalid QVariant marks the "missing" row, for which the key must not be written at
        // all.
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("whisper.modelSizeMB.ggml-small"), stored);
        QCOMPARE(AppSettings().whisperModelSizeMB(QStringLiteral("ggml-small"), 244), size);
        // Nothing is stored under this model's own key, so it gets its own fallback of 547 even in
        // the row where the other model has 300.
        QCOMPARE(AppSettings().whisperModelSizeMB(QStringLiteral("ggml-large-v3-turbo-q5_0"), 547), qint64(547));
    }

    // An empty address counts as missing, so clearing the setting brings the default back instead
    // of leaving downloads without an address.
    void modelDownloadAddresses_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("takesStored");
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("an address") << QVariant(QStringLiteral("https://mirror.test/models")) << true;
    }
    void modelDownloadAddresses()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, takesStored);
        // Both keys receive the same value, so one row covers two getters; each must still fall
        // back to its own default.
        if (stored.isValid()) {
            QSettings().setValue(QLatin1String(AppSettings::whisperModelRepositoryURLKey), stored);
            QSettings().setValue(QLatin1String(AppSettings::fineTunedWhisperModelURLKey), stored);
        }
        const AppSettings settings;
        QCOMPARE(settings.whisperModelRepositoryURL(),
                 takesStored ? QUrl(stored.toString()) : AppSettings::defaultWhisperModelRepositoryURL);
        QCOMPARE(settings.fineTunedWhisperModelURL(),
                 takesStored ? QUrl(stored.toString()) : AppSettings::defaultFineTunedWhisperModelURL);
        QVERIFY(settings.whisperModelRepositoryURL().scheme() == QLatin1String("https"));
    }
};

// Starts a QCoreApplication, so the tests need no display. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "AppSettings_test.moc"
