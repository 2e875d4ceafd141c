/*
 * Checks WhisperTranscriber against stored settings and real files in temporary folders. Most
 * tests first put values into QSettings, then construct an AppSettings and a WhisperTranscriber
 * over it, and compare both what the object answers and what the store holds afterwards. Settings
 * are emptied before each test and each data row, so every case starts from nothing stored. The
 * model status is tested twice: as a pure function of its inputs, and through files of chosen
 * sizes.
 */
#include <fstream>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Settings/AppSettings.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;
using Status = WhisperTranscriber::ModelStatus;
using LoadState = WhisperTranscriber::ActiveLoadState;

namespace {

// Keeps the order of the languages, so a comparison with the result checks the order as well as
// the content.
QStringList codes(const std::vector<WhisperTranscriber::Language> &languages)
{
    QStringList result;
    for (const auto &language : languages)
        result.append(language.code);
    return result;
}

// A QSet iterates in no fixed order, so sets are compared as sorted lists.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Reads through a new QSettings rather than the object under test, so it shows what was really
// written. A key that is absent gives an invalid QVariant.
QVariant stored(const char *key)
{
    return QSettings().value(QLatin1String(key));
}

} // namespace

// Lets the two types be columns of a QTest data table and be fetched from it. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(WhisperTranscriber::StatusInputs)
Q_DECLARE_METATYPE(WhisperTranscriber::ModelStatus)

class WhisperTranscriberTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    // Only a path: nothing here creates the folder. Tests that need model files make a folder of
    // their own.
    fs::path models() const { return folder_.path() / "Vesk" / "whisper-models"; }

private slots:
    // Runs once before the first init(), so it has taken effect before any QSettings() here is
    // opened or cleared.
    void initTestCase() { testing::useAppTestSettings(); }
    // QTest calls this before every test function and every data row, so a row never sees what an
    // earlier one stored.
    void init() { QSettings().clear(); }

    void catalogues()
    {
        AppSettings settings;
        // The empty third argument is a system without languages, so no preferred languages are
        // seeded.
        const WhisperTranscriber whisper(settings, models(), {});
        // From here on the local name hides the member function models(), which is why the folder
        // is passed on the line before.
        const auto &models = whisper.availableModels();
        QCOMPARE(models.size(), size_t(3));
        QCOMPARE(models[0].id, "ggml-small");
        QCOMPARE(models[0].approxSizeMB, 244);
        QCOMPARE(models[1].id, WhisperTranscriber::defaultModelID);
        QCOMPARE(models[1].displayName, "Large v3 Turbo (Quantized)");
        QCOMPARE(models[1].approxSizeMB, 547);
        QCOMPARE(models[2].id, "ggml-large-v3-russian-q4_1");
        QCOMPARE(models[2].displayName, "Large v3 Russian \u2014 fine-tuned");
        QCOMPARE(models[2].approxSizeMB, 985);
        // Only the fine-tuned model carries an address of its own; the other two get theirs from
        // the repository address and their id.
        QVERIFY(!models[0].customDownloadURL && !models[1].customDownloadURL && models[2].customDownloadURL);

        const auto &languages = WhisperTranscriber::availableLanguages();
        // The 69 entries are "auto" and 68 languages.
        QCOMPARE(languages.size(), size_t(69));
        QCOMPARE(languages.front().code, "auto");
        QCOMPARE(languages.front().displayName, "Auto-detect");
        QCOMPARE(languages[1].code, "af");
        QCOMPARE(languages.back().code, "cy");
        // Starts at 2 because "auto" is pinned to the front, outside the order. The rest is sorted
        // by display name, not by code, which is how "cy" comes last. The strict comparison also
        // rules out two equal names.
        for (size_t i = 2; i < languages.size(); ++i)
            QVERIFY2(languages[i - 1].displayName < languages[i].displayName, qPrintable(languages[i].displayName));
        const QStringList all = codes(languages);
        // A set drops duplicates, so 69 codes left in it means that no code occurs twice.
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 69);
        // Norwegian is listed as "no" and not as "nb", which is what makes "nb-NO" seed nothing in
        // the test of the system languages.
        QVERIFY(all.contains("no") && all.contains("tl") && !all.contains("nb"));
    }

    void downloadAddresses()
    {
        {
            // Nothing is stored yet, so the built-in addresses apply. The block ends these objects
            // before the overrides are written, and new ones are made afterwards to read them.
            AppSettings settings;
            const WhisperTranscriber whisper(settings, models(), {});
            const auto &models = whisper.availableModels();
            QCOMPARE(whisper.downloadURL(models[0]),
                     QUrl(AppSettings::defaultWhisperModelRepositoryURL.toString() + "/resolve/main/ggml-small.bin"));
            QCOMPARE(whisper.downloadURL(models[2]), AppSettings::defaultFineTunedWhisperModelURL);
            QVERIFY(whisper.downloadURL(models[2]).toString().endsWith("/resolve/main/ggml-large-v3-russian-q4_1.bin"));
        }
        // The two overrides work differently: the repository address is a base to which
        // "/resolve/main/", the id and ".bin" are added, while the fine-tuned one is the whole
        // address of the file.
        QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, "https://mirror.test/models");
        QSettings().setValue(AppSettings::fineTunedWhisperModelURLKey, "https://mirror.test/ru.bin");
        AppSettings settings;
        const WhisperTranscriber whisper(settings, models(), {});
        QCOMPARE(whisper.downloadURL(whisper.availableModels()[1]),
                 QUrl("https://mirror.test/models/resolve/main/ggml-large-v3-turbo-q5_0.bin"));
        QCOMPARE(whisper.downloadURL(whisper.availableModels()[2]), QUrl("https://mirror.test/ru.bin"));
    }

    void sizesFromTheSettings()
    {
        // The key ends in the model's id, so the override reaches that model alone: its 985
        // becomes 1024 and ggml-small stays at 244.
        QSettings().setValue("whisper.modelSizeMB.ggml-large-v3-russian-q4_1", 1024);
        AppSettings settings;
        const WhisperTranscriber whisper(settings, models(), {});
        QCOMPARE(whisper.availableModels()[0].approxSizeMB, 244);
        QCOMPARE(whisper.availableModels()[2].approxSizeMB, 1024);
    }

    // With nothing stored, the preferred languages come from the system's languages: the
    // language part of each, when the catalogue has exactly that code, first come first.
    void seedingFromTheSystemLanguages_data()
    {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("seeded");  // in the order taken
        // "en-US" and "en-GB" both shorten to "en", which is taken once, at its first place.
        QTest::newRow("English and German") << QStringList{"en-US", "de-DE", "en-GB"} << QStringList{"en", "de"};
        QTest::newRow("Norwegian Bokmål is not in the catalogue") << QStringList{"nb-NO"} << QStringList{};
        // Everything after the first separator is dropped, script included: "zh-Hans-CN" gives
        // "zh".
        QTest::newRow("script and region") << QStringList{"zh-Hans-CN", "pt-BR", "pt"} << QStringList{"zh", "pt"};
        QTest::newRow("underscores and bare codes") << QStringList{"ru_RU", "uk"} << QStringList{"ru", "uk"};
        QTest::newRow("no languages") << QStringList{} << QStringList{};
        QTest::newRow("not a language") << QStringList{"C", "xx-YY"} << QStringList{};
    }
    void seedingFromTheSystemLanguages()
    {
        QFETCH(QStringList, system);
        QFETCH(QStringList, seeded);
        AppSettings settings;
        const WhisperTranscriber whisper(settings, models(), system);
        // Compares content only, since the codes are held as a set; the order taken is checked
        // below on the stored list.
        QCOMPARE(sorted(whisper.preferredLanguageCodes()), sorted(QSet<QString>(seeded.begin(), seeded.end())));
        if (seeded.isEmpty()) {
            // When nothing could be seeded, the key stays absent instead of holding an empty list,
            // and the picker offers the whole catalogue.
            QVERIFY(!stored(AppSettings::preferredLanguageCodesKey).isValid());
            QCOMPARE(whisper.languagesForPicker().size(), size_t(69));
        } else {
            QCOMPARE(stored(AppSettings::preferredLanguageCodesKey).toStringList(), seeded);
            // A second AppSettings must read the same list back, in the same order.
            QCOMPARE(AppSettings().storedPreferredLanguageCodes(), seeded);
        }
    }

    void storedPreferredLanguages_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QStringList>("picker");
        // Every "de" in this table comes from the system language "de-AT" that the test passes in,
        // so it shows that seeding took place.
        QTest::newRow("empty list is seeded again") << QVariant(QStringList{}) << QStringList{"de"}
                                                    << QStringList{"auto", "de"};
        // The list is not empty, so it is not seeded again. The code stays preferred, but the
        // picker has no catalogue entry for it and shows "auto" alone.
        QTest::newRow("unknown code kept") << QVariant(QStringList{"xx"}) << QStringList{"xx"} << QStringList{"auto"};
        QTest::newRow("a list of one") << QVariant(QStringList{"ru"}) << QStringList{"ru"} << QStringList{"auto", "ru"};
        QTest::newRow("catalogue order in the picker")
            << QVariant(QStringList{"ru", "en"}) << QStringList{"en", "ru"} << QStringList{"auto", "en", "ru"};
        QTest::newRow("auto is not a language") << QVariant(QStringList{"auto", "fr"}) << QStringList{"fr"}
                                                << QStringList{"auto", "fr"};
        // Once "auto" is taken out nothing is left, and that is treated like an empty list.
        QTest::newRow("only auto is seeded again") << QVariant(QStringList{"auto"}) << QStringList{"de"}
                                                   << QStringList{"auto", "de"};
    }
    void storedPreferredLanguages()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, preferred);
        QFETCH(QStringList, picker);
        QSettings().setValue(AppSettings::preferredLanguageCodesKey, value);
        AppSettings settings;
        const WhisperTranscriber whisper(settings, models(), {"de-AT"});
        // Only the actual codes are sorted here, so the "preferred" column has to be written in
        // sorted order.
        QCOMPARE(sorted(whisper.preferredLanguageCodes()), preferred);
        QCOMPARE(codes(whisper.languagesForPicker()), picker);
        QCOMPARE(whisper.languagesForPicker().at(0).displayName, "Auto-detect");
    }

    void storedChoices()
    {
        AppSettings settings;
        {
            const WhisperTranscriber whisper(settings, models(), {});
            QCOMPARE(whisper.selectedModelID(), WhisperTranscriber::defaultModelID);
            QCOMPARE(whisper.selectedLanguage(), "auto");
            QCOMPARE(whisper.initialPrompt(), "");
            // Constructing and reading must not store the defaults.
            QVERIFY(QSettings().allKeys().isEmpty());
        }
        QSettings().setValue(AppSettings::selectedWhisperModelKey, "ggml-medium");
        QSettings().setValue(AppSettings::dictationLanguageKey, "xx");
        QSettings().setValue(AppSettings::whisperInitialPromptKey, "Vesk, PulseAudio");
        {
            const WhisperTranscriber whisper(settings, models(), {});
            // A model id outside the catalogue falls back to the default, but the stored choice is
            // left as it was. An unknown language code, in contrast, is reported as stored.
            QCOMPARE(whisper.selectedModelID(), WhisperTranscriber::defaultModelID);
            QCOMPARE(stored(AppSettings::selectedWhisperModelKey).toString(), "ggml-medium");
            QCOMPARE(whisper.selectedLanguage(), "xx");
            QCOMPARE(whisper.initialPrompt(), "Vesk, PulseAudio");
        }
        QSettings().setValue(AppSettings::selectedWhisperModelKey, "ggml-small");
        // A new transcriber over the same AppSettings picks up the value written since.
        QCOMPARE(WhisperTranscriber(settings, models(), {}).selectedModelID(), "ggml-small");
    }

    void selectingALanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("selected");
        QTest::newRow("German") << "de" << "de";
        QTest::newRow("auto") << "auto" << "auto";
        // Codes are matched with their case, so "EN" is refused and the "ru" stored beforehand
        // stays.
        QTest::newRow("upper case") << "EN" << "ru";
        QTest::newRow("unknown") << "xx" << "ru";
        QTest::newRow("empty") << "" << "ru";
    }
    void selectingALanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, selected);
        QSettings().setValue(AppSettings::dictationLanguageKey, "ru");
        AppSettings settings;
        WhisperTranscriber whisper(settings, models(), {});
        QSignalSpy changes(&whisper, &WhisperTranscriber::selectedLanguageChanged);
        whisper.selectLanguage(code);
        QCOMPARE(whisper.selectedLanguage(), selected);
        QCOMPARE(stored(AppSettings::dictationLanguageKey).toString(), selected);
        // No row asks for "ru" itself, so "ru" as the result means the code was refused, and then
        // nothing may be signalled.
        QCOMPARE(changes.count(), selected == "ru" ? 0 : 1);
    }

    // Every assignment is written, also of the same value; only a real change is signalled.
    void assigningWritesAlwaysAndSignalsChanges()
    {
        AppSettings settings;
        WhisperTranscriber whisper(settings, models(), {});
        QSignalSpy language(&whisper, &WhisperTranscriber::selectedLanguageChanged);
        QSignalSpy preferred(&whisper, &WhisperTranscriber::preferredLanguageCodesChanged);
        QSignalSpy model(&whisper, &WhisperTranscriber::selectedModelIDChanged);
        QSignalSpy prompt(&whisper, &WhisperTranscriber::initialPromptChanged);

        // These four values equal what a transcriber starts with when nothing is stored, so they
        // are written without being a change.
        whisper.setSelectedLanguage("auto");
        whisper.setPreferredLanguageCodes({});
        whisper.setSelectedModelID(WhisperTranscriber::defaultModelID);
        whisper.setInitialPrompt("");
        // Counts cannot be negative, so a sum of 0 means that none of the four signals was sent.
        QCOMPARE(language.count() + preferred.count() + model.count() + prompt.count(), 0);
        QCOMPARE(stored(AppSettings::dictationLanguageKey).toString(), "auto");
        QCOMPARE(stored(AppSettings::selectedWhisperModelKey).toString(), WhisperTranscriber::defaultModelID);
        QVERIFY(stored(AppSettings::whisperInitialPromptKey).isValid());
        // Asks for the key itself, because QSettings may hand an empty list back as an invalid
        // QVariant.
        QVERIFY(QSettings().contains(AppSettings::preferredLanguageCodesKey));

        whisper.setPreferredLanguageCodes({"en", "de"});
        whisper.setSelectedModelID("ggml-small");
        QCOMPARE(preferred.count(), 1);
        QCOMPARE(model.count(), 1);
        // New transcribers show that the values reached the store and not just this object.
        QCOMPARE(sorted(WhisperTranscriber(settings, models(), {}).preferredLanguageCodes()), (QStringList{"de", "en"}));
        QCOMPARE(WhisperTranscriber(settings, models(), {}).selectedModelID(), "ggml-small");

        // Auto-detect is the menus' first entry, not a language: a set of it alone prefers
        // nothing, and it is listed once.
        whisper.setPreferredLanguageCodes({"auto", "fr"});
        QCOMPARE(sorted(whisper.preferredLanguageCodes()), QStringList{"fr"});
        QCOMPARE(codes(whisper.languagesForPicker()), (QStringList{"auto", "fr"}));
        whisper.setPreferredLanguageCodes({"auto"});
        QVERIFY(whisper.preferredLanguageCodes().isEmpty());
        QCOMPARE(stored(AppSettings::preferredLanguageCodesKey).toStringList(), QStringList{});
        const std::vector<WhisperTranscriber::Language> picker = whisper.languagesForPicker();
        QCOMPARE(picker.size(), WhisperTranscriber::availableLanguages().size());
        // The full catalogue already begins with "auto", so the picker must not put another one in
        // front.
        QCOMPARE(codes(picker).count("auto"), 1);
    }

    // The order of the checks: an error, then a running download, then the file and the choice.
    void statusRules_data()
    {
        using Inputs = WhisperTranscriber::StatusInputs;
        // "model" is the one asked about. The inputs are, in order, the selected model's id,
        // whether the asked model's file is there, the error, the download's progress and the load
        // state of the active model.
        QTest::addColumn<QString>("model");
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<Status>("expected");
        const QString selected = "ggml-small", other = "ggml-large-v3-turbo-q5_0";
        // The progress of 0.5 is ignored, because the error is looked at first.
        QTest::newRow("error while downloading")
            << selected << Inputs{selected, false, "Download failed: 404", 0.5, LoadState::idle}
            << Status::failed("Download failed: 404");
        QTest::newRow("downloading") << other << Inputs{selected, false, std::nullopt, 0.25, LoadState::ready}
                                     << Status::downloading(0.25);
        // The load state belongs to the selected model, so "ready" does not show on another one.
        QTest::newRow("other model present while the selected is ready")
            << other << Inputs{selected, true, std::nullopt, std::nullopt, LoadState::ready} << Status::downloaded();
        QTest::newRow("other model absent")
            << other << Inputs{selected, false, std::nullopt, std::nullopt, LoadState::ready} << Status::notDownloaded();
        // A missing file outweighs the load state: even with "ready" the selected model counts as
        // not downloaded.
        QTest::newRow("selected model absent")
            << selected << Inputs{selected, false, std::nullopt, std::nullopt, LoadState::ready}
            << Status::notDownloaded();
        QTest::newRow("selected model loading")
            << selected << Inputs{selected, true, std::nullopt, std::nullopt, LoadState::loading}
            << Status::selected(LoadState::loading);
        QTest::newRow("selected model idle")
            << selected << Inputs{selected, true, std::nullopt, std::nullopt, LoadState::idle}
            << Status::selected(LoadState::idle);
    }
    void statusRules()
    {
        QFETCH(QString, model);
        QFETCH(WhisperTranscriber::StatusInputs, inputs);
        QFETCH(Status, expected);
        // A static function of its arguments, so the rules are tested without settings or files.
        QVERIFY(WhisperTranscriber::status(model, inputs) == expected);
    }

    // A model file counts only above 1,000,000 bytes; the models folder is made at first use.
    void statusFromTheModelFiles_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("bytes");  // -1: no file
        QTest::addColumn<Status>("expected");
        const QString selected = WhisperTranscriber::defaultModelID;
        QTest::newRow("selected, no file") << selected << qint64(-1) << Status::notDownloaded();
        // This row and the next stand on either side of the limit: exactly 1,000,000 bytes is not
        // enough, one byte more is.
        QTest::newRow("selected, 1,000,000 bytes") << selected << qint64(1'000'000) << Status::notDownloaded();
        QTest::newRow("selected, 1,000,001 bytes") << selected << qint64(1'000'001) << Status::selected(LoadState::idle);
        QTest::newRow("other, 500,000 bytes") << "ggml-small" << qint64(500'000) << Status::notDownloaded();
        QTest::newRow("other, 1,000,001 bytes") << "ggml-small" << qint64(1'000'001) << Status::downloaded();
    }
    void statusFromTheModelFiles()
    {
        QFETCH(QString, model);
        QFETCH(qint64, bytes);
        QFETCH(Status, expected);
        // Each row gets its own root, so the models folder is certain not to exist at the start.
        testing::TemporaryFolder root;
        const fs::path folder = root.path() / "whisper-models";
        AppSettings settings;
        const WhisperTranscriber whisper(settings, folder, {});
        // Constructing must not create the folder. This has to be checked before the first
        // status() call, which does.
        QVERIFY(!fs::exists(folder));
        if (bytes >= 0) {
            fs::create_directories(folder);
            // Creates an empty file and closes it; resize_file then gives it the wanted size
            // without any content being written.
            std::ofstream(folder / (model.toStdString() + ".bin")).close();
            fs::resize_file(folder / (model.toStdString() + ".bin"), std::uintmax_t(bytes));
        }
        QVERIFY(whisper.status(model) == expected);
        // A selected model counts as downloaded even while idle, since that status is only given
        // when its file is there.
        QCOMPARE(whisper.isDownloaded(model), expected.kind == Status::Kind::selected || expected.kind == Status::Kind::downloaded);
        // In the row without a file the test never made the folder, so the queries above must
        // have.
        QVERIFY(fs::is_directory(folder));
    }

    // An id names a file in the models folder and nothing outside it.
    void idsThatAreNotPlainFileNames()
    {
        testing::TemporaryFolder root;
        const fs::path folder = root.path() / "whisper-models";
        fs::create_directories(folder);
        std::ofstream(root.path() / "escape.bin").close();
        // Well above the size limit, so if "../escape" is refused, it is for the id and not for
        // the size.
        fs::resize_file(root.path() / "escape.bin", 2'000'000);
        AppSettings settings;
        const WhisperTranscriber whisper(settings, folder, {});
        for (const QString id : {"../escape", "sub/escape", "", ".hidden"})
            QVERIFY2(!whisper.isDownloaded(id), qPrintable(id));
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(WhisperTranscriberTest)
#include "WhisperTranscriber_test.moc"
