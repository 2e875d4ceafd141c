#include <QAbstractItemModelTester>
#include <QTest>

#include "UI/Recording/RecordingListModel.h"
#include "testing/LetteredItems.h"
#include "testing/ListModelEvents.h"

using namespace vesk;

namespace {

/// Recordings named by single letters (testing::letteredItems).
QList<Recording> recordings(const QString &letters)
{
    return testing::letteredItems<Recording>(letters, [](QChar letter, bool renamed) {
        Recording recording;
        recording.duration = 61;
        recording.size = 2'400'000;
        recording.title = QString(letter) + (renamed ? QStringLiteral(" renamed") : QString());
        return recording;
    });
}

QString names(const RecordingListModel &model)
{
    QString text;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString &name = model.row(row).name;
        text += name.left(1) + (name.endsWith(QStringLiteral("renamed")) ? QStringLiteral("*") : QString());
    }
    return text;
}

} // namespace

class RecordingListModelTest : public QObject {
    Q_OBJECT

private slots:
    void changesOfTheLibrary_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("the same") << "abcd" << "abcd" << QStringList{};
        QTest::newRow("a new recording on top") << "bcd" << "abcd" << QStringList{"+0..0"};
        QTest::newRow("several new ones on top") << "cd" << "abcd" << QStringList{"+0..1"};
        QTest::newRow("one between") << "abd" << "abcd" << QStringList{"+2..2"};
        QTest::newRow("one at the end") << "abc" << "abcd" << QStringList{"+3..3"};
        QTest::newRow("into an empty list") << "" << "abc" << QStringList{"+0..2"};
        QTest::newRow("one deleted") << "abcd" << "abd" << QStringList{"-2..2"};
        QTest::newRow("a run and a single one deleted") << "abcdef" << "adf" << QStringList{"-4..4", "-1..2"};
        QTest::newRow("all deleted") << "abcd" << "" << QStringList{"-0..3"};
        QTest::newRow("one renamed") << "abcd" << "abc*d" << QStringList{"~2"};
        QTest::newRow("deleted, renamed and added at once") << "abcd" << "eab*d" << QStringList{"-2..2", "+0..0", "~2"};
        QTest::newRow("a new order") << "abcd" << "abdc" << QStringList{"reset"};
    }

    void changesOfTheLibrary()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, events);

        RecordingListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecordings(recordings(before));
        QCOMPARE(names(model), before);
        testing::ListModelEvents heard(model);
        model.setRecordings(recordings(after));
        QCOMPARE(heard.seen, events);
        QCOMPARE(names(model), after);
    }

    void theMarkChangesTwoRowsAndSurvivesChanges()
    {
        RecordingListModel model;
        model.setRecordings(recordings("abcd"));
        const auto selected = [&](int row) { return model.data(model.index(row), RecordingListModel::SelectedRole).toBool(); };
        QVERIFY(!selected(0) && !selected(1) && !selected(2) && !selected(3));

        testing::ListModelEvents heard(model);
        model.setSelectedId(model.row(1).id);
        QCOMPARE(heard.seen, QStringList{"~1"});
        QVERIFY(selected(1));
        model.setSelectedId(model.row(3).id);
        QCOMPARE(heard.seen, (QStringList{"~1", "~1", "~3"}));
        QVERIFY(!selected(1) && selected(3));

        // A recording above it arrives: the same recording stays marked, one row further down.
        model.setRecordings(recordings("eabcd"));
        QVERIFY(selected(4));
        QVERIFY(!selected(0));
        // Deleted, nothing is marked; the id no longer matches any row.
        model.setRecordings(recordings("eabc"));
        for (int row = 0; row < 4; ++row)
            QVERIFY(!selected(row));
        model.setSelectedId({});
        QVERIFY(model.selectedId().isEmpty());
    }

    void aRowShowsNameAndLengthAndSize()
    {
        RecordingListModel model;
        model.setRecordings(recordings("a"));
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, RecordingListModel::NameRole).toString(), "a");
        QCOMPARE(model.data(row, RecordingListModel::DetailRole).toString(), QString::fromUtf8("1:01 \u00B7 2.4 MB"));
        QCOMPARE(model.data(row, RecordingListModel::IdRole).toString(), recordings("a").first().idText());
        QVERIFY(!model.data(model.index(1), RecordingListModel::NameRole).isValid());
    }
};

QTEST_GUILESS_MAIN(RecordingListModelTest)
#include "RecordingListModel_test.moc"
