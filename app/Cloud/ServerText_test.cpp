/*
 * Checks, table by table, how text from the service is made fit for a single line. The first table
 * goes straight to withoutControlCharacters, where a replaced character leaves exactly one space
 * and the length stays. The second sends raw bytes through errorBodyText with status 500, so it
 * also covers the decoding from UTF-8, the cut at 300 characters and the fallback for a body that
 * does not decode.
 */
#include <QTest>

#include "Cloud/CloudReply.h"
#include "Cloud/ServerText.h"

using namespace vesk;

// What the service sends is shown on one line and written to the log as it comes from
// errorBodyText: no character of it may break a line, move the cursor of a terminal or hide
// the text after it, and it stays within the cut.
class ServerTextTest : public QObject {
    Q_OBJECT

private slots:
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << QStringLiteral("Database is down") << QStringLiteral("Database is down");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("CR LF forging a log line") << QStringLiteral("bad\r\n[error] signed out")
                                                  << QStringLiteral("bad  [error] signed out");
        // The NUL goes in through arg, which puts it in the middle of the string, so the row shows
        // that the text after it is kept.
        QTest::newRow("NUL") << QStringLiteral("a%1b").arg(QChar(0)) << QStringLiteral("a b");
        QTest::newRow("tab and vertical tab") << QStringLiteral("a\tb\vc\fd") << QStringLiteral("a b c d");
        QTest::newRow("ESC colour sequence") << QStringLiteral("\x1b[31mred\x1b[0m")
                                             << QStringLiteral(" [31mred [0m");
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a ");
        QTest::newRow("C1: next line, CSI") << QStringLiteral("a%1b%2c").arg(QChar(0x85)).arg(QChar(0x9b))
                                            << QStringLiteral("a b c");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a%1b%2c").arg(QChar(0x2028)).arg(QChar(0x2029)) << QStringLiteral("a b c");
        // The emoji is a surrogate pair and the loop sees its halves one at a time; neither has a
        // replaced category, so the pair stays whole.
        QTest::newRow("letters, marks and emoji stay")
            << QStringLiteral("Überprüfung fehlgeschlagen — ошибка 😀 “é”")
            << QStringLiteral("Überprüfung fehlgeschlagen — ошибка 😀 “é”");
        QTest::newRow("markup stays text") << QStringLiteral("<b>bold</b> &amp;") << QStringLiteral("<b>bold</b> &amp;");
    }

    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(cloud::withoutControlCharacters(text), expected);
    }

    void shownAndLoggedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const QString ellipsis(QChar(0x2026));
        QTest::newRow("CR LF") << QByteArray("Bad request\r\n2026-01-01 [info] token=abc")
                               << QStringLiteral("Bad request  2026-01-01 [info] token=abc");
        // The length, 6 + 1 + 5 = 12, must be given: from the literal alone QByteArray would stop
        // at the NUL and lose "after".
        QTest::newRow("NUL inside") << QByteArray("before\0after", 12) << QStringLiteral("before after");
        QTest::newRow("ESC sequences") << QByteArray("\x1b]0;title\x07\x1b[2Jcleared")
                                       << QStringLiteral(" ]0;title  [2Jcleared");
        // The literals are split because b and c are hex digits: "\x85b" would be read as one
        // escape.
        QTest::newRow("C1 controls in UTF-8") << QByteArray("a\xc2\x85" "b\xc2\x9b" "c") << QStringLiteral("a b c");
        QTest::newRow("an HTML error page, one line")
            << QByteArray("<html>\n<body><h1>502 Bad Gateway</h1></body>\n</html>\n")
            << QStringLiteral("<html> <body><h1>502 Bad Gateway</h1></body> </html> ");
        QTest::newRow("300 characters stay whole") << QByteArray(300, 'x') << QString(300, QLatin1Char('x'));
        // One character over the limit costs two: 299 stay and the ellipsis takes the 300th place.
        QTest::newRow("301 characters are cut") << QByteArray(301, 'x') << QString(299, QLatin1Char('x')) + ellipsis;
        QTest::newRow("400 characters are cut") << QByteArray(400, 'x') << QString(299, QLatin1Char('x')) + ellipsis;
        QTest::newRow("400 characters of line breaks")
            << QByteArray(400, '\n') << QString(299, QLatin1Char(' ')) + ellipsis;
        // The 75 blocks of 4 make 300 characters; the last space of the 75th gives way to the
        // ellipsis.
        QTest::newRow("400 characters of CR LF and text")
            << QByteArray("ab\r\n").repeated(100) << QStringLiteral("ab  ").repeated(75).left(299) + ellipsis;
        // The byte 0xff occurs in no valid UTF-8, so the status stands in for the body.
        QTest::newRow("not UTF-8") << QByteArray("\xff\r\n") << QStringLiteral("HTTP 500");
    }

    void shownAndLoggedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(cloud::errorBodyText(body, 500), expected);
    }
};

QTEST_GUILESS_MAIN(ServerTextTest)
#include "ServerText_test.moc"
