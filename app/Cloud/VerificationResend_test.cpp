/*
 * Checks the cool-down arithmetic at its edges: no resend, the first and last second, and a clock
 * that went back. Each row gives the milliseconds between resend and "now" and the whole seconds
 * expected to be left.
 */
#include <QTest>

#include "Cloud/VerificationResend.h"

using namespace vesk;

class VerificationResendTest : public QObject {
    Q_OBJECT

private slots:
    void secondsLeft_data()
    {
        QTest::addColumn<bool>("resent");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("never resent") << false << qint64(0) << qint64(0);
        QTest::newRow("at the resend") << true << qint64(0) << qint64(300);
        QTest::newRow("a moment later") << true << qint64(999) << qint64(300);
        QTest::newRow("one second later") << true << qint64(1000) << qint64(299);
        QTest::newRow("just before the end") << true << qint64(299'900) << qint64(1);
        QTest::newRow("at the end") << true << qint64(300'000) << qint64(0);
        QTest::newRow("long after") << true << qint64(86'400'000) << qint64(0);
        QTest::newRow("clock set back 10 s") << true << qint64(-10'000) << qint64(310);
        // Truncation toward zero makes -500 ms count as 0 seconds, so 300 stay; below, -9,500 ms
        // counts as -9, which gives 309 and not 310.
        QTest::newRow("clock set back half a second") << true << qint64(-500) << qint64(300);
        QTest::newRow("clock set back 9.5 s") << true << qint64(-9'500) << qint64(309);
    }

    void secondsLeft()
    {
        QFETCH(bool, resent);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, expected);
        // A fixed instant in UTC keeps the result independent of the machine's clock and time
        // zone.
        const QDateTime resendAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
        const std::optional<QDateTime> last = resent ? std::optional(resendAt) : std::nullopt;
        QCOMPARE(verificationResendSecondsLeft(last, resendAt.addMSecs(elapsedMs)), expected);
    }
};

QTEST_GUILESS_MAIN(VerificationResendTest)
#include "VerificationResend_test.moc"
