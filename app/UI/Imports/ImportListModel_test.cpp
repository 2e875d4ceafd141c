/*
 * Checks which change signals the imports model sends and what its rows then show. Each test fills
 * a model from a string of letters, one import per letter. Two of them attach a listener that
 * records the signals as short strings: "~1" for a change of row 1, "+0..0" for an insertion at
 * row 0. Expecting the exact list also proves that no other row was touched.
 */
#include <map>

#include <QAbstractItemModelTester>
#include <QTest>

#include "UI/Imports/ImportListModel.h"
#include "testing/LetteredItems.h"
#include "testing/ListModelEvents.h"

using namespace vesk;
using Badge = ImportListModel::Badge;
using State = TranscriptionQueue::State;

namespace {

/// Imports named by single letters (testing::letteredItems).
QList<ImportedItem> imports(const QString &letters)
{
    // A letter followed by "*" is a renamed import: "ab*" gives a.m4a without a title and b with
    // the title "b renamed".
    return testing::letteredItems<ImportedItem>(letters, [](QChar letter, bool renamed) {
        ImportedItem item;
        item.originalFilename = QString(letter) + QStringLiteral(".m4a");
        item.durationMs = 61'000;
        if (renamed)
            item.title = QString(letter) + QStringLiteral(" renamed");
        return item;
    });
}

// Relies on a letter getting the same id at each call, so that an id made here matches the one in
// a model filled separately.
Uuid idOf(QChar letter)
{
    return imports(QString(letter)).first().id;
}

} // namespace

class ImportListModelTest : public QObject {
    Q_OBJECT

private slots:
    // The queue's entries change the rows whose badge or progress changed, and only them; an
    // entry of something that is not listed (a recording) changes none.
    void theQueueChangesItsRowsInPlace()
    {
        ImportListModel model;
        // Checks the model's own consistency at each signal it sends and reports a breach as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setImports(imports("abcd"));
        // Attached after the first fill, so the insertion of a to d is not among the recorded
        // signals.
        testing::ListModelEvents heard(model);

        model.setQueueStates({{idOf('b'), State::queued()}, {Uuid::random(), State::queued()}});
        QCOMPARE(heard.seen, QStringList{"~1"});
        QCOMPARE(model.row(1).badge, Badge::Queued);
        QCOMPARE(model.row(0).badge, Badge::None);

        heard.seen.clear();
        // b goes from queued to running and d from no badge to failed; a and c have no entry
        // before or after and stay silent.
        model.setQueueStates({{idOf('b'), State::running(TranscriptionStage::transcribing(0.42))},
                              {idOf('d'), State::failed("No engine")}});
        QCOMPARE(heard.seen, (QStringList{"~1", "~3"}));
        QCOMPARE(model.row(1).badge, Badge::Running);
        QCOMPARE(model.row(1).percentText, "42%");
        QCOMPARE(model.data(model.index(1), ImportListModel::ProgressRole).toDouble(), 0.42);
        QCOMPARE(model.row(3).badge, Badge::Failed);

        heard.seen.clear();
        // The same states once more: the badges compare equal, so no signal is expected.
        model.setQueueStates({{idOf('b'), State::running(TranscriptionStage::transcribing(0.42))},
                              {idOf('d'), State::failed("No engine")}});
        QCOMPARE(heard.seen, QStringList{});
        // b is left out, so its badge goes and row 1 signals; d's entry is unchanged and row 3
        // does not.
        model.setQueueStates({{idOf('d'), State::failed("No engine")}});
        QCOMPARE(heard.seen, QStringList{"~1"});
        QCOMPARE(model.row(1).badge, Badge::None);

        // A new import above is a row inserted, and keeps the badge with its import; the
        // list's own changes are LibraryListModel's, tested with the recordings' list.
        heard.seen.clear();
        // The new e pushes d from row 3 to row 4, and the failed badge is found there because it
        // is looked up by id.
        model.setImports(imports("eabcd"));
        QCOMPARE(heard.seen, QStringList{"+0..0"});
        QCOMPARE(model.row(4).badge, Badge::Failed);
    }

    void theHighlightChangesTwoRows()
    {
        ImportListModel model;
        model.setImports(imports("abcd"));
        testing::ListModelEvents heard(model);
        model.setSelectedId(model.row(1).id);
        QCOMPARE(heard.seen, QStringList{"~1"});
        model.setSelectedId(model.row(3).id);
        // The record was not cleared: the first "~1" is the earlier selection, the second is row 1
        // losing the highlight and "~3" is row 3 gaining it.
        QCOMPARE(heard.seen, (QStringList{"~1", "~1", "~3"}));
        QVERIFY(!model.row(1).selected && model.row(3).selected);
        QVERIFY(model.data(model.index(3), ImportListModel::SelectedRole).toBool());
        model.setImports(imports("eabcd"));
        // The selection is held by id as well, so d is still highlighted after moving to row 4.
        QVERIFY(model.row(4).selected);
    }

    void aRowShowsNameAndLength()
    {
        ImportListModel model;
        model.setImports(imports("ab*"));
        QCOMPARE(model.data(model.index(0), ImportListModel::NameRole).toString(), "a.m4a");
        QCOMPARE(model.data(model.index(1), ImportListModel::NameRole).toString(), "b renamed");
        // 61'000 ms is 61 seconds, shown as 1:01. Only the start is compared; the date after the
        // dot is left unchecked.
        QVERIFY(model.row(0).detail.startsWith(QString::fromUtf8("1:01 \u00B7 ")));
        QCOMPARE(model.data(model.index(0), ImportListModel::IdRole).toString(), idOf('a').lowercase().c_str());
        // Two imports fill rows 0 and 1, so index(2) is invalid and data() answers with an invalid
        // variant.
        QVERIFY(!model.data(model.index(2), ImportListModel::NameRole).isValid());
    }
};

// Runs on a QCoreApplication: the model needs no window, so the test needs no display.
QTEST_GUILESS_MAIN(ImportListModelTest)
#include "ImportListModel_test.moc"
