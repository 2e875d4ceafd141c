/*
 * Drives the transcription sheet's view model without any service: choices() builds what is
 * offered, inputs() wires the callbacks to a Calls record, and each test then checks the texts,
 * the signals and what was recorded. Two tests run over data tables, one for the four combinations
 * of available engines and one for the wording of the time left. The rest cover switching,
 * confirming, cancelling, picking a language and receiving new choices while the sheet is open.
 */
#include <QSignalSpy>
#include <QTest>

#include "UI/Detail/TranscribeDialogViewModel.h"

using namespace vesk;

namespace {

// The wording is repeated here in full, so that an unintended change to a caption in the view
// model fails a test. The hints are handed in through choices() and must come back unchanged.
const QString localHint = QStringLiteral("Download a Whisper model in the Models tab");
const QString cloudHint = QStringLiteral("Sign in to transcribe in the cloud");
const QString localCaption = QString::fromUtf8("Free and private \u2014 runs on your computer, nothing is uploaded. "
                                               "Slower, and accuracy depends on the Whisper model you downloaded.");
const QString cloudCaption =
    QStringLiteral("Uses your cloud minutes, but it's fast and the most accurate, with speaker labels.");

// By default the balance is present, so a test that wants the state before the first fetch has to
// pass an empty optional.
TranscribeChoices choices(bool local, bool cloud, std::optional<KindBalance> balance = KindBalance{})
{
    return {
        .languages = {{"auto", "Auto-detect"}, {"en", "English"}, {"de", "German"}},
        .canLocalTranscribe = local,
        .localDisabledHint = localHint,
        .canCloudTranscribe = cloud,
        .cloudDisabledHint = cloudHint,
        .cloudBalance = balance,
    };
}

/// What the dialog called back with.
struct Calls {
    QStringList languages;
    QList<std::pair<QString, TranscriptionEngine>> transcriptions;
};

// The callbacks keep a reference to calls, so the record must outlive the dialog; the tests
// declare it first for that reason.
TranscribeDialogViewModel::Inputs inputs(Calls &calls, TranscribeChoices choices, QString language = "auto",
                                         bool hasTranscript = false)
{
    return {
        .title = QStringLiteral("Transcribe recording"),
        .hasTranscript = hasTranscript,
        .choices = std::move(choices),
        .language = std::move(language),
        .onLanguage = [&calls](const QString &code) { calls.languages.append(code); },
        .onTranscribe = [&calls](const QString &code, TranscriptionEngine engine) {
            calls.transcriptions.append({code, engine});
        },
    };
}

} // namespace

// Registers the optional as a metatype, the form in which a QTest data column stores and fetches
// its values.
Q_DECLARE_METATYPE(std::optional<KindBalance>)

class TranscribeDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Which engine the dialog starts with, what it says about it and whether it can go ahead.
    void theFourAvailabilityCases_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<bool>("cloudSelected");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        // With both engines available the dialog starts at "Local", as the constructor looks at
        // the local flag alone.
        QTest::newRow("both") << true << true << false << localCaption << true;
        QTest::newRow("local only") << true << false << false << localCaption << true;
        QTest::newRow("cloud only") << false << true << true << cloudCaption << true;
        // With neither available it falls to "Cloud", so the sign-in hint is shown and not the one
        // about downloading a model.
        QTest::newRow("neither") << false << false << true << cloudHint << false;
    }
    void theFourAvailabilityCases()
    {
        QFETCH(bool, local);
        QFETCH(bool, cloud);
        QFETCH(bool, cloudSelected);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        Calls calls;
        TranscribeDialogViewModel dialog(inputs(calls, choices(local, cloud)));
        QCOMPARE(dialog.cloudSelected(), cloudSelected);
        QCOMPARE(dialog.methodCaption(), caption);
        // The warning and the confirm button hang on the same condition and must be opposites in
        // every row.
        QCOMPARE(dialog.methodCaptionIsWarning(), !enabled);
        QCOMPARE(dialog.confirmEnabled(), enabled);
        QCOMPARE(dialog.title(), "Transcribe recording");
        QCOMPARE(dialog.confirmTitle(), "Transcribe");
    }

    void switchingTheEngineChangesCaptionAndButton()
    {
        Calls calls;
        TranscribeDialogViewModel dialog(inputs(calls, choices(false, false)));
        QSignalSpy changed(&dialog, &TranscribeDialogViewModel::engineChanged);
        // The dialog starts at "Cloud" here because local cannot run. Switching to an engine that
        // cannot run is allowed; it changes the hint and leaves the button disabled.
        dialog.selectCloud(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(dialog.engine(), TranscriptionEngine::local);
        QCOMPARE(dialog.methodCaption(), localHint);
        QVERIFY(dialog.methodCaptionIsWarning());
        QVERIFY(!dialog.confirmEnabled());

        TranscribeDialogViewModel both(inputs(calls, choices(true, true)));
        both.selectCloud(true);
        QCOMPARE(both.methodCaption(), cloudCaption);
        QVERIFY(!both.methodCaptionIsWarning());
        // Picking the engine already chosen returns early and must not toggle back to local.
        both.selectCloud(true);
        QCOMPARE(both.engine(), TranscriptionEngine::cloud);
    }

    // The minutes left are shown only beside "Cloud"; a balance not fetched yet shows nothing
    // rather than "Unlimited".
    void cloudTimeLeft_data()
    {
        QTest::addColumn<std::optional<KindBalance>>("balance");
        QTest::addColumn<QString>("text");
        QTest::newRow("not fetched yet") << std::optional<KindBalance>() << "";
        // A balance that is there but has no remaining seconds means no limit, unlike the row
        // above, where there is no balance at all.
        QTest::newRow("no limit") << std::optional(KindBalance{{}, 600, {}}) << "Unlimited";
        // Minutes are rounded to the nearest, halves upwards: 90 s is 1.5 minutes and gives 2,
        // while 89 s falls just short of the half and gives 1.
        QTest::newRow("90 s") << std::optional(KindBalance{3600, 0, 90}) << "2 min left";
        QTest::newRow("89 s") << std::optional(KindBalance{3600, 0, 89}) << "1 min left";
        QTest::newRow("30 s") << std::optional(KindBalance{3600, 0, 30}) << "1 min left";
        // 29 s is under half a minute and reads as 0, the same text as an exhausted balance.
        QTest::newRow("29 s") << std::optional(KindBalance{3600, 0, 29}) << "0 min left";
        QTest::newRow("none left") << std::optional(KindBalance{3600, 3600, 0}) << "0 min left";
    }
    void cloudTimeLeft()
    {
        QFETCH(std::optional<KindBalance>, balance);
        QFETCH(QString, text);
        Calls calls;
        // Only the cloud engine is available, so the dialog starts with it and the check of the
        // button below concerns the cloud.
        TranscribeDialogViewModel dialog(inputs(calls, choices(false, true, balance)));
        QCOMPARE(dialog.cloudRemainingText(), text);
        // The dialog never weighs the time left against anything.
        QVERIFY(dialog.confirmEnabled());
    }

    void confirmCallsBackOnceAndAsksToClose()
    {
        Calls calls;
        // A transcript already exists, which changes the button's title; nothing else in the
        // dialog depends on it.
        TranscribeDialogViewModel dialog(inputs(calls, choices(true, true), "de", true));
        QCOMPARE(dialog.confirmTitle(), "Re-transcribe");
        QSignalSpy close(&dialog, &TranscribeDialogViewModel::closeRequested);
        // Needed because the dialog starts at "Local" when both can run; the cloud value recorded
        // below therefore proves that the pick was passed on.
        dialog.selectCloud(true);
        dialog.confirm();
        QCOMPARE(calls.transcriptions.size(), 1);
        QCOMPARE(calls.transcriptions.first().first, "de");
        QCOMPARE(calls.transcriptions.first().second, TranscriptionEngine::cloud);
        QCOMPARE(close.count(), 1);
    }

    void confirmDoesNothingWhileTheEngineCannotRun()
    {
        Calls calls;
        TranscribeDialogViewModel dialog(inputs(calls, choices(false, false)));
        QSignalSpy close(&dialog, &TranscribeDialogViewModel::closeRequested);
        dialog.confirm();
        QVERIFY(calls.transcriptions.isEmpty());
        // The sheet stays open as well: a refused confirm neither calls back nor asks to be
        // closed.
        QCOMPARE(close.count(), 0);
        // Cancelling works even when no engine can run, and it closes without a transcription.
        dialog.cancel();
        QCOMPARE(close.count(), 1);
        QVERIFY(calls.transcriptions.isEmpty());
    }

    void aPickedLanguageIsWrittenBackAtOnce()
    {
        Calls calls;
        TranscribeDialogViewModel dialog(inputs(calls, choices(true, false)));
        QCOMPARE(dialog.languageEntries().size(), 3);
        QCOMPARE(dialog.languageIndex(), 0);
        // Index 2 is "de" in the list from choices(), after "auto" at 0 and "en" at 1.
        dialog.selectLanguage(2);
        QCOMPARE(calls.languages, QStringList{"de"});
        QCOMPARE(dialog.languageIndex(), 2);
        // Neither call may reach the callback: the first repeats the language already chosen, the
        // second is past the end of the three entries.
        dialog.selectLanguage(2);
        dialog.selectLanguage(7);
        QCOMPARE(calls.languages, QStringList{"de"});
        // The pick also goes into the confirmed call, not just into the callback for languages.
        dialog.confirm();
        QCOMPARE(calls.transcriptions.first().first, "de");

        // A language that is not offered (any more) marks no entry and goes as it is.
        TranscribeDialogViewModel other(inputs(calls, choices(true, false), "fr"));
        QCOMPARE(other.languageIndex(), -1);
        other.confirm();
        // Both dialogs record into the same calls, so the second dialog's entry is the last one,
        // not the first.
        QCOMPARE(calls.transcriptions.last().first, "fr");
    }

    // A model download or a sign-in while the dialog is open: the engine stays as chosen and
    // what it says follows.
    void newChoicesKeepTheEngine()
    {
        Calls calls;
        TranscribeDialogViewModel dialog(inputs(calls, choices(false, true)));
        // Puts the dialog in the state a user is in while waiting for a download: "Local" is
        // chosen but cannot run yet.
        dialog.selectCloud(false);
        QVERIFY(!dialog.confirmEnabled());
        QSignalSpy engine(&dialog, &TranscribeDialogViewModel::engineChanged);
        dialog.setChoices(choices(true, true));
        // At least one signal is asked for and not an exact number; what matters is that the
        // caption and the button are read again.
        QVERIFY(engine.count() >= 1);
        QCOMPARE(dialog.engine(), TranscriptionEngine::local);
        QVERIFY(dialog.confirmEnabled());
        QCOMPARE(dialog.methodCaption(), localCaption);
        // Cleared so that the count below covers only the second call, whose choices equal the
        // first and must stay silent.
        engine.clear();
        dialog.setChoices(choices(true, true));
        QCOMPARE(engine.count(), 0);
    }
};

QTEST_MAIN(TranscribeDialogTest)
#include "TranscribeDialogViewModel_test.moc"
