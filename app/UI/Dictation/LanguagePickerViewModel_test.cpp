/*
 * Checks the language picker first as a plain view model and then through the QML control that
 * displays it. Every test starts from cleared settings and a new transcriber, which init prepares
 * and cleanup removes. The tests change the language or the preferred set either through the
 * picker or directly on the transcriber, and then look at the other side, including what was
 * written to the settings.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Settings/AppSettings.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Dictation/LanguagePickerViewModel.h"
#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

// Reduces the entries to their codes, so that a whole list can be compared in one line.
QStringList entryCodes(const QVariantList &entries)
{
    QStringList codes;
    for (const QVariant &entry : entries)
        codes.append(entry.toMap().value("code").toString());
    return codes;
}

} // namespace

class LanguagePickerTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    // Declared before the transcriber, which is built on it and must be destroyed first.
    AppSettings settings_;
    std::unique_ptr<WhisperTranscriber> whisper_;

private slots:
    // Runs once before the first init, so that the clearing there hits the test settings.
    void initTestCase() { testing::useAppTestSettings(); }
    void init()
    {
        // Cleared before the transcriber is built, so that no language stored by an earlier test
        // is picked up.
        QSettings().clear();
        whisper_ = std::make_unique<WhisperTranscriber>(settings_, folder_.path() / "models", QStringList());
    }
    void cleanup() { whisper_.reset(); }

    void offersTheWholeCatalogueWithoutPreferredLanguages()
    {
        LanguagePickerViewModel picker(*whisper_);
        const QVariantList entries = picker.entries();
        QCOMPARE(entries.size(), qsizetype(WhisperTranscriber::availableLanguages().size()));
        QCOMPARE(entries.first().toMap().value("code").toString(), "auto");
        QCOMPARE(entries.first().toMap().value("text").toString(), "Auto-detect");
        QCOMPARE(picker.title(), "Language");
        // Without a stored language, automatic detection is selected, and it is the first entry.
        QCOMPARE(picker.currentIndex(), 0);
    }

    void offersAutoDetectAndThePreferredLanguagesInCatalogueOrder()
    {
        whisper_->setPreferredLanguageCodes({"de", "fr", "en"});
        LanguagePickerViewModel picker(*whisper_);
        // The codes were given as de, fr, en, but the entries follow the catalogue, with automatic
        // detection added in front.
        QCOMPARE(entryCodes(picker.entries()), QStringList({"auto", "en", "fr", "de"}));

        whisper_->selectLanguage("fr");
        // Counted in the offered list auto, en, fr, de, not in the whole catalogue.
        QCOMPARE(picker.currentIndex(), 2);
    }

    void followsChangesMadeElsewhere()
    {
        LanguagePickerViewModel picker(*whisper_);
        QSignalSpy entries(&picker, &LanguagePickerViewModel::entriesChanged);
        QSignalSpy index(&picker, &LanguagePickerViewModel::currentIndexChanged);

        whisper_->selectLanguage("de");
        QCOMPARE(index.count(), 1);
        QCOMPARE(picker.entries().at(picker.currentIndex()).toMap().value("code").toString(), "de");

        whisper_->setPreferredLanguageCodes({"de"});
        QCOMPARE(entries.count(), 1);
        // The second signal comes from the preferred set, not from a new selection: German is
        // still selected but now sits at index 1, after automatic detection.
        QCOMPARE(index.count(), 2);
        QCOMPARE(picker.currentIndex(), 1);
    }

    void aSelectionThatIsNoLongerOfferedMarksNothingAndStays()
    {
        // Spanish is chosen while the whole catalogue is offered; the next line then takes it off
        // the list.
        whisper_->selectLanguage("es");
        whisper_->setPreferredLanguageCodes({"de"});
        LanguagePickerViewModel picker(*whisper_);
        QCOMPARE(picker.currentIndex(), -1);
        QCOMPARE(whisper_->selectedLanguage(), "es");
        QCOMPARE(QSettings().value("dictationLanguage").toString(), "es");
    }

    void pickingWritesTheLanguageAtOnce()
    {
        whisper_->setPreferredLanguageCodes({"de", "fr"});
        LanguagePickerViewModel picker(*whisper_);
        // The list is auto, fr, de, so index 2 is German although it was named first.
        picker.select(2);
        QCOMPARE(whisper_->selectedLanguage(), "de");
        QCOMPARE(QSettings().value("dictationLanguage").toString(), "de");

        // Three entries end at index 2, so 3 is the first index that must be ignored.
        picker.select(3);  // past the end
        picker.select(-1); // "no entry" of the menu
        QCOMPARE(whisper_->selectedLanguage(), "de");
    }

    // The control as the pages make it: the menu shows the model manager's language and
    // writes a choice back.
    void theControlShowsAndWritesTheSelection()
    {
        whisper_->setPreferredLanguageCodes({"de", "fr"});
        whisper_->selectLanguage("fr");
        LanguagePickerViewModel picker(*whisper_);

        QQmlEngine engine;
        // Lets the engine find the module among the resources built into the test.
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Vesk\nWhisperLanguagePicker { width: 400; controlColumnWidth: 180 }", QUrl());
        // The model is passed as an initial property, so bindings that use it never see it
        // missing. The row is declared after the engine and is therefore destroyed before it.
        std::unique_ptr<QObject> row(component.createWithInitialProperties({{"model", QVariant::fromValue(&picker)}}));
        QVERIFY2(row, qPrintable(component.errorString()));
        // Relies on the menu being the last child item of the row.
        QQuickItem *menu = qobject_cast<QQuickItem *>(row.get())->childItems().last();
        QCOMPARE(menu->property("count").toInt(), 3);
        QCOMPARE(menu->property("currentIndex").toInt(), 1);
        QCOMPARE(menu->property("displayText").toString(), "French");
        QCOMPARE(menu->width(), 180.0);

        // Emits the menu's signal by hand, as if the user had picked the third entry of auto, fr,
        // de.
        QMetaObject::invokeMethod(menu, "activated", Q_ARG(int, 2));
        QCOMPARE(whisper_->selectedLanguage(), "de");

        whisper_->selectLanguage("auto");
        QCOMPARE(menu->property("currentIndex").toInt(), 0);
        // Spanish is not among the preferred languages, so the menu has to show an empty text and
        // not keep the previous name.
        whisper_->selectLanguage("es");
        QCOMPARE(menu->property("currentIndex").toInt(), -1);
        QCOMPARE(menu->property("displayText").toString(), "");
        // Offering Spanish makes the list auto, es. The untouched selection is found again at
        // index 1.
        whisper_->setPreferredLanguageCodes({"es"});
        QCOMPARE(menu->property("count").toInt(), 2);
        QCOMPARE(menu->property("currentIndex").toInt(), 1);
        QCOMPARE(menu->property("displayText").toString(), "Spanish");
    }
};

// The tests with QML items need the GUI application object this macro sets up when the GUI library
// is linked.
QTEST_MAIN(LanguagePickerTest)
#include "LanguagePickerViewModel_test.moc"
