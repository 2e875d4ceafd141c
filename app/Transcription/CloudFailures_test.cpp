/*
 * Runs the cloud clients against a fake service and a fake keyring, brings one failure about at a
 * time, and compares how the call ended with a table of expected texts. A Rig holds the service,
 * the keyring and the clients of one row; entry() says how to make a call and failingReply() what
 * the service answers to it. endOf() turns the result or the exception into a short text, so calls
 * of different types fit one table. The live stream has its own test, because its failures come
 * while finish() is pending or just before it. A last test feeds hostile text through answers and
 * job ids and checks the error lines and the log for length and control characters.
 */
#include <fstream>
#include <functional>
#include <future>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include "Cloud/AuthError.h"
#include "Cloud/AuthManager.h"
#include "Cloud/ExchangeError.h"
#include "Cloud/FakeSecretStore.h"
#include "Cloud/StuckSecretStore.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/StreamSession.h"
#include "Transcription/TranscriberError.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using testing::FakeReply;
using Kind = cloud::ExchangeError::Kind;

namespace {

// Short, because the time-out and stuck keyring rows wait it out in real time, but it has to stay
// above the 200 ms by which the cut body answer is delayed, or that row could end as a time-out.
constexpr std::chrono::milliseconds requestTimeout{500};
const QString email = QStringLiteral("ada@example.com");
const QString password = QStringLiteral("correct horse");

// The names are the ones the expected columns are written with, so renaming one here means
// changing the tables too.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::transport:
        return QStringLiteral("transport");
    case Kind::timedOut:
        return QStringLiteral("timedOut");
    case Kind::tooLarge:
        return QStringLiteral("tooLarge");
    case Kind::cutShort:
        return QStringLiteral("cutShort");
    case Kind::unreadableAnswer:
        return QStringLiteral("unreadableAnswer");
    case Kind::answerNotKept:
        return QStringLiteral("answerNotKept");
    case Kind::keyringUnavailable:
        return QStringLiteral("keyringUnavailable");
    case Kind::keyringTimedOut:
        return QStringLiteral("keyringTimedOut");
    }
    // Reached only by a value outside the cases above; the empty name then gives a text that
    // matches no row.
    return {};
}

/// The kind of failure an account error shows: its fixed text names it; the network's own
/// description stands for a transport failure.
QString errorKindOf(const std::optional<QString> &error)
{
    // No error at all is kept apart from an error with an empty text, which becomes "empty" below;
    // neither can pass for a transport failure.
    if (!error)
        return QStringLiteral("none");
    // A kind that is not in this list and not unreadableAnswer falls through to "transport", so a
    // new row for another kind with a fixed text needs that kind added here.
    for (const Kind kind : {Kind::timedOut, Kind::tooLarge, Kind::cutShort, Kind::keyringTimedOut}) {
        if (*error == cloud::ExchangeError(kind).description())
            return kindName(kind);
    }
    // Compared as a prefix: the description built from an empty detail is the fixed part, and a
    // real error may go on after it.
    if (error->startsWith(cloud::ExchangeError::unreadable({}).description()))
        return kindName(Kind::unreadableAnswer);
    return error->isEmpty() ? QStringLiteral("empty") : kindName(Kind::transport);
}

/// How a call ended as its caller meets it: "ok", "exchange <kind>" for the exchange's error,
/// the description of the client's own error, "escaped: …" for anything else.
template <typename T>
QCoro::Task<QString> endOf(QCoro::Task<T> task)
{
    // The task is a parameter taken by value, so it lives in this coroutine's frame for as long as
    // it is awaited. An exception it ended with is thrown again at the co_await, which therefore
    // has to stand inside the try.
    try {
        co_await std::move(task);
        co_return QStringLiteral("ok");
    } catch (const cloud::ExchangeError &error) {
        // The prefix keeps the shared exchange error apart from a client's own wording: a time-out
        // gives "exchange timedOut", while a client's own error gives just its description.
        co_return QStringLiteral("exchange ") + kindName(error.kind());
    } catch (const AuthError &error) {
        co_return error.description();
    } catch (const VocabularyAnalyzer::AnalyzerError &error) {
        co_return error.description();
    } catch (const AnalysisService::AnalysisError &error) {
        co_return error.description();
    } catch (const TranscriberError &error) {
        co_return error.description();
    } catch (const std::exception &error) {
        // This handler has to stay last, since a handler for the base class would also take the
        // more specific errors derived from it. Its prefix matches no expected text, so a foreign
        // exception fails the row instead of ending the test program.
        co_return QStringLiteral("escaped: ") + QString::fromUtf8(error.what());
    }
}

// Lets a test written as plain sequential code call a coroutine and get its ending as a text. It
// returns only once the call has ended, so it does not suit a call that needs a push from the test
// meanwhile.
template <typename T>
QString outcome(QCoro::Task<T> task)
{
    return testing::waitForTask(endOf(std::move(task)));
}

/// The clients of one test, against the fake service, with a keyring that answers or one that
/// never does (let go when the rig goes).
struct Rig {
    // The steps build on each other: the service must listen before its base URL is read, and the
    // account must exist before its token goes into the keyring that the AuthManager takes over.
    // The comma expression for settings points AppSettings at the temporary folder before the
    // object is constructed.
    explicit Rig(bool stuckKeyring)
        : settings((testing::useAppSettingsIn(folder.path() / "settings"), nullptr))
        , stuck(stuckKeyring)
    {
        // Thrown rather than checked with QVERIFY, which by default only returns from the function
        // it stands in: the test would go on with a half-built rig.
        if (!service.listen())
            throw std::runtime_error("the fake cloud service cannot listen");
        const QString token = QString::fromLatin1(service.addAccount(email, password));
        settings.setProxyBaseURL(service.baseURL());
        settings.setUserEmail(email);
        std::unique_ptr<SecretStore> store;
        if (stuckKeyring) {
            // The store gets the future of a promise that stays unset until the destructor, which
            // is what keeps this keyring from answering.
            store = std::make_unique<StuckSecretStore>(answers.get_future().share(), token);
        } else {
            answers.set_value();
            auto fake = std::make_unique<FakeSecretStore>();
            fake->save(token);
            store = std::move(fake);
        }
        auth = std::make_unique<AuthManager>(std::move(store), settings, network, QStringLiteral("9.9.9"),
                                             requestTimeout);
        // Fetches the token once while setting up. With the stuck keyring this wait would itself
        // end in the keyring's time-out, here instead of in the call under test.
        if (!stuckKeyring)
            testing::waitForTask(auth->bearerToken());
        database = std::make_unique<DatabaseManager>(folder.path() / "vesk.sqlite");
        repository = std::make_unique<MediaRepository>(database->dbQueue());
        cloud = std::make_unique<CloudTranscriber>(settings, *auth, network, QStringLiteral("9.9.9"), requestTimeout);
        notes = std::make_unique<AnalysisService>(settings, *auth, *repository, network, requestTimeout);
        vocabulary = std::make_unique<VocabularyAnalyzer>(settings, *auth, network, requestTimeout);
        // The upload needs a file that exists, and its answer is scripted, so the content does not
        // matter. The temporary stream closes at the end of this statement, which puts the bytes
        // in the file before a client opens it.
        std::ofstream(audio, std::ios::binary) << "not really audio";
    }
    // A destructor's body runs before the members are destroyed, so a store still waiting for the
    // promise is let go before the AuthManager that owns it is torn down.
    ~Rig()
    {
        // Only for the stuck keyring: otherwise the constructor has already set the promise, and
        // setting it a second time would throw std::future_error out of a destructor.
        if (stuck)
            answers.set_value();
    }

    // The order of the members is part of the design. The folder comes first because settings and
    // audio are initialised from its path; in the reverse order of destruction the clients go
    // before the AuthManager, network and settings they were given, and the database goes before
    // the folder its file lies in.
    testing::TemporaryFolder folder;
    testing::FakeCloudService service;
    QNetworkAccessManager network;
    AppSettings settings;
    bool stuck;
    std::promise<void> answers;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<MediaRepository> repository;
    std::unique_ptr<CloudTranscriber> cloud;
    std::unique_ptr<AnalysisService> notes;
    std::unique_ptr<VocabularyAnalyzer> vocabulary;
    std::filesystem::path audio = folder.path() / "meeting.m4a";
};

/// One entry point: where it asks, the status its answers with a body come with (a success
/// where it has one), and how to call it.
struct Entry {
    // Method and path serve only to script the fake service. The call in run finds its address by
    // itself, so the two must agree, or the scripted failure is never met.
    QByteArray method;
    QByteArray path;
    int answerStatus;
    std::function<QString(Rig &)> run;
};

// The refresh reports through the manager's state and not to its caller, so the state is read
// after the task has ended. A refresh that timed out gives "loading=0 error=timedOut"; a loading
// flag left up would show as 1.
QString accountState(Rig &rig)
{
    try {
        testing::waitForTask(rig.auth->refreshAccount(rig.service.baseURL()));
    } catch (const std::exception &error) {
        return QStringLiteral("escaped: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("loading=%1 error=%2").arg(int(rig.auth->accountLoading())).arg(errorKindOf(rig.auth->accountError()));
}

Entry entry(const QString &name)
{
    // Captures nothing, so the closures below can copy it and be called after this function has
    // returned.
    const auto base = [](Rig &rig) { return rig.service.baseURL(); };
    if (name == QLatin1String("sign-in"))
        return {"POST", "/auth/login", 200, [=](Rig &rig) { return outcome(rig.auth->signIn(email, password, base(rig))); }};
    if (name == QLatin1String("registration"))
        return {"POST", "/auth/register", 200, [=](Rig &rig) {
                    // A new address, because the rig has already added an account under the usual
                    // one.
                    return outcome(rig.auth->registerAccount(QStringLiteral("new@example.com"), password, base(rig)));
                }};
    if (name == QLatin1String("reset"))
        return {"POST", "/auth/forgot-password", 200,
                [=](Rig &rig) { return outcome(rig.auth->forgotPassword(email, base(rig))); }};
    if (name == QLatin1String("resend"))
        return {"POST", "/auth/resend-verification", 200,
                [=](Rig &rig) { return outcome(rig.auth->resendVerification(base(rig))); }};
    if (name == QLatin1String("account refresh"))
        return {"GET", "/account", 200, accountState};
    if (name == QLatin1String("meeting notes"))
        return {"POST", "/v2/analyze", 200, [](Rig &rig) {
                    const Transcript transcript{"nova-2", "en", 1000, now(), {{0, 1000, "Hello.", 0, std::nullopt, 0}}};
                    return outcome(rig.notes->analyze(transcript, Uuid::random(), std::nullopt));
                }};
    if (name == QLatin1String("vocabulary"))
        return {"POST", "/v1/analyze/vocabulary", 200, [](Rig &rig) {
                    return outcome(rig.vocabulary->analyse(QStringLiteral("en"), {QStringLiteral("Vesk on Linux")}, {},
                                                           std::nullopt));
                }};
    if (name == QLatin1String("upload"))
        return {"POST", "/v1/jobs", 202, [](Rig &rig) {
                    return outcome(rig.cloud->submitTranscription(rig.audio, QStringLiteral("en"), UploadProgress()));
                }};
    // The "status" entry has no test of its name, so a misspelt name ends up here as well.
    return {"GET", "/v1/jobs/*", 200,
            [](Rig &rig) { return outcome(rig.cloud->pollJob(QStringLiteral("job-1"), rig.audio)); }};
}

/// The answer that brings the failure about; nothing for the stuck keyring.
std::optional<FakeReply> failingReply(const QString &failure, int status)
{
    // The starting point is a readable answer, and each branch spoils one thing about it. The
    // large body stays valid JSON with a pending status, so the status call, whose bounds it fits,
    // ends "ok", while others refuse it for its size. A name without a branch, such as the stuck
    // keyring, gives no reply.
    FakeReply reply = FakeReply::json(status, R"({"status":"pending","token":"t0k3n","padding":"0123456789"})");
    if (failure == QLatin1String("transport"))
        reply.ending = FakeReply::Ending::dropBeforeAnswer;
    else if (failure == QLatin1String("time-out"))
        reply.ending = FakeReply::Ending::never;
    else if (failure == QLatin1String("9 MiB answer"))
        reply.body = R"({"status":"pending","padding":")" + QByteArray(9 * 1024 * 1024, 'x') + R"("})";
    else if (failure == QLatin1String("cut body")) {
        // Cut only once the client has had time to finish sending: an answer that overtakes an
        // upload still being sent is read as a connection lost before the answer.
        reply.delay = std::chrono::milliseconds(200);
        reply.ending = FakeReply::Ending::dropMidBody;
    }
    else if (failure == QLatin1String("broken JSON"))
        reply.body = R"({"status":"pending","token":)";
    else
        return std::nullopt;
    return reply;
}

/// What a text of the service's may become on screen or in the log: no character that breaks
/// a line or steers a terminal.
bool hasControlCharacter(const QString &text)
{
    // U+2028 and U+2029 are named one by one because Unicode files them as line and paragraph
    // separators, not as control characters. Tab, line feed and escape fall under the category.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
    });
}

/// The hostile texts: a forged log line, terminal escapes, a flood.
QByteArray hostileText(const QString &name)
{
    if (name == QLatin1String("U+2028"))
        return QStringLiteral("bad\u2028[error] MeetingTranscriber: job deleted").toUtf8();
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows:
    // joined, the c of "cleared" would become part of the escape.
    if (name == QLatin1String("ESC"))
        return "\x1b[2J\x1b]0;owned\x07" "cleared";
    // 50,000 + 2 + 49,998 makes 100,000 characters, with a line break in the middle, so the text
    // tests both the length and the control characters.
    return QByteArray(50000, 'x') + "\r\n" + QByteArray(49998, 'y');
}

// Returns the text as a JSON string with its quotes, so callers add none. The text is wrapped in
// an object so that Qt does the escaping, then cut out again: for ab the object is {"v":"ab"}, 10
// characters; skipping the first 5 and taking 10 - 6 = 4 leaves "ab" in its quotes.
QByteArray jsonString(const QByteArray &text)
{
    const QByteArray object = QJsonDocument(QJsonObject{{"v", QString::fromUtf8(text)}}).toJson(QJsonDocument::Compact);
    return object.mid(5, object.size() - 6);
}

} // namespace

// Every entry point of the cloud clients meets every way an exchange can fail: each ends in its
// own error, the exchange's one error type where it fails to its caller, and the account's
// refresh, which never fails to its caller, in the account's error with its loading flag down.
class CloudFailuresTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot first and then runs the test once for each row: nine entry points by
    // six failures, 54 rows.
    void everyFailureEndsInTheEntryPointsError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        // The order here is the order of the columns: each expected list below needs six texts in
        // this order, as it is read by the same index. The names are also what the test and
        // failingReply() compare with.
        const QStringList failures{"transport", "time-out", "9 MiB answer", "cut body", "broken JSON", "stuck keyring"};
        const auto table = [&](const char *name, const QStringList &expected) {
            for (qsizetype column = 0; column < failures.size(); ++column)
                QTest::addRow("%s, %s", name, qPrintable(failures[column]))
                    << QString::fromLatin1(name) << failures[column] << expected[column];
        };
        const QString unreadable = QStringLiteral("exchange unreadableAnswer");
        const QStringList exchangeKinds{"exchange transport", "exchange timedOut", "exchange tooLarge",
                                        "exchange cutShort", unreadable, "exchange keyringTimedOut"};
        table("sign-in", exchangeKinds);
        table("registration", exchangeKinds);
        // The reset reads no body and needs no token.
        table("reset", {"exchange transport", "exchange timedOut", "exchange tooLarge", "exchange cutShort", "ok", "ok"});
        // Only 204 is a sent mail; the answer's body is not read.
        table("resend", {"exchange transport", "exchange timedOut", "exchange tooLarge", "exchange cutShort",
                         "Failed to resend verification email", "exchange keyringTimedOut"});
        table("account refresh", {"loading=0 error=transport", "loading=0 error=timedOut", "loading=0 error=tooLarge",
                                  "loading=0 error=cutShort", "loading=0 error=unreadableAnswer",
                                  "loading=0 error=keyringTimedOut"});
        table("meeting notes", exchangeKinds);
        table("vocabulary", {"exchange transport", "exchange timedOut", "exchange tooLarge", "exchange cutShort",
                             "Could not parse server response.", "exchange keyringTimedOut"});
        table("upload", exchangeKinds);
        // A status answer carries a whole result: 9 MiB is within its bounds.
        table("status", {"exchange transport", "exchange timedOut", "ok", "exchange cutShort",
                         "No transcript in response", "exchange keyringTimedOut"});
    }
    void everyFailureEndsInTheEntryPointsError()
    {
        QFETCH(QString, name);
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        Rig rig(failure == QLatin1String("stuck keyring"));
        const Entry call = entry(name);
        // For the stuck keyring nothing is scripted, so the service is left to its normal answers
        // and the keyring alone can make the call fail. That is why the reset, which needs no
        // token, ends "ok" in that row.
        if (const std::optional<FakeReply> reply = failingReply(failure, call.answerStatus))
            rig.service.script(call.method, call.path, *reply, -1);
        QCOMPARE(call.run(rig), expected);
    }

    // The live stream: a failure ends finish() with the exchange's error; a frame that does not
    // read is skipped, as the service may send frames of other kinds.
    void everyFailureEndsTheStream_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("transport") << "transport" << "exchange transport";
        QTest::newRow("time-out") << "time-out" << "exchange timedOut";
        // The label speaks of a message, but the value has to stay "9 MiB answer", the spelling
        // the test compares with.
        QTest::newRow("9 MiB message") << "9 MiB answer" << "exchange tooLarge";
        QTest::newRow("broken JSON") << "broken JSON" << "ok";
        QTest::newRow("stuck keyring") << "stuck keyring" << "exchange keyringTimedOut";
    }
    void everyFailureEndsTheStream()
    {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        Rig rig(failure == QLatin1String("stuck keyring"));
        // In these two rows the service must not close the stream by itself, or finish() could end
        // normally before the drop or the time-out takes effect.
        rig.service.setStreamNeverCloses(failure == QLatin1String("transport") || failure == QLatin1String("time-out"));
        FakeTimers timers;
        StreamSession session(timers.factory());
        // The token is handed over as a task still to be awaited, so a keyring failure arises
        // inside the session and comes out of finish() like the other failures.
        session.connect(QStringLiteral("en"), rig.service.baseURL(), rig.auth->bearerToken(), {});
        session.send(QByteArray(320, '\x01'));
        // Dropping a stream or sending a frame needs one that is open. With the stuck keyring
        // there is no token to connect with, so waiting for a stream would fail the row.
        if (failure != QLatin1String("stuck keyring"))
            QTRY_COMPARE(rig.service.openStreamCount(), 1);
        if (failure == QLatin1String("transport"))
            rig.service.dropStreams();
        else if (failure == QLatin1String("9 MiB answer"))
            rig.service.sendStreamFrame(R"({"is_final":true,"padding":")" + QByteArray(9 * 1024 * 1024, 'x') + R"("})");
        else if (failure == QLatin1String("broken JSON"))
            rig.service.sendStreamFrame(R"({"is_final":tr)");
        std::optional<QString> ended;
        // Started without waiting, as the test still has to move the fake clock while finish() is
        // pending. The task and the result are parameters and not captures: the closure is gone
        // after this statement, while parameters live on in the coroutine's frame. The result is a
        // reference, so ended must outlive the coroutine.
        [](QCoro::Task<QString> finishing, std::optional<QString> &result) -> QCoro::Task<> {
            result = co_await endOf(std::move(finishing));
        }(session.finish(), ended);
        if (failure == QLatin1String("time-out")) {
            // The first message is the chunk sent above, the second comes from finish(). Waiting
            // for both makes sure finish() is under way before the clock jumps; otherwise the jump
            // could come too early to end it.
            QTRY_COMPARE(rig.service.streamMessages().size(), 2);
            timers.advance(StreamSession::finishTimeout);
        }
        // Keeps the event loop running until the coroutine has stored its text, which also makes
        // the dereference below valid.
        QTRY_VERIFY(ended);
        QCOMPARE(*ended, expected);
    }

    // What the service sends reaches an error line or the log only as shownServerText makes
    // it: a parse error names the place, never the bytes; a job id the service chose is checked
    // before it is used, stored or logged.
    void serviceTextIsShownAndLoggedWithinOneLine_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("hostile");
        // The test chooses by these words: the first picks the client for notes and vocabulary, a
        // last word "body" picks an error answer instead of a broken one, and a place it does not
        // know is run as the failed job. Nine places by three texts give 27 rows.
        for (const char *place : {"sign-in parse error", "account parse error", "notes parse error",
                                  "vocabulary parse error", "notes error body", "vocabulary error body",
                                  "upload job id", "status job id", "failed job reason"}) {
            for (const char *hostile : {"U+2028", "ESC", "100,000 characters"})
                QTest::addRow("%s, %s", place, hostile) << QString::fromLatin1(place) << QString::fromLatin1(hostile);
        }
    }
    void serviceTextIsShownAndLoggedWithinOneLine()
    {
        QFETCH(QString, place);
        QFETCH(QString, hostile);
        const auto logSink = std::make_shared<log::MemorySink>();
        // Added before the rig is built, so the lines logged while it is set up are held to the
        // same limits.
        log::addSink(logSink);
        Rig rig(false);
        const QByteArray text = hostileText(hostile);
        // A JSON string that never ends: the parser stops inside the service's text.
        const QByteArray unterminated = "{\"token\":\"" + text;
        QString shown;
        if (place == QLatin1String("sign-in parse error")) {
            rig.service.script("POST", "/auth/login", FakeReply::json(200, unterminated));
            shown = outcome(rig.auth->signIn(email, password, rig.service.baseURL()));
        } else if (place == QLatin1String("account parse error")) {
            rig.service.script("GET", "/account", FakeReply::json(200, unterminated));
            testing::waitForTask(rig.auth->refreshAccount(rig.service.baseURL()));
            // A refresh that left no error gives an empty text, which the check for emptiness
            // below turns into a failure.
            shown = rig.auth->accountError().value_or(QString());
        } else if (place.startsWith(QLatin1String("notes"))) {
            rig.service.script("POST", "/v2/analyze",
                               place.endsWith(QLatin1String("body")) ? FakeReply::text(500, text)
                                                                     : FakeReply::json(200, unterminated));
            shown = outcome(rig.notes->analyze({"nova-2", "en", 1000, now(), {}}, Uuid::random(), std::nullopt));
        } else if (place.startsWith(QLatin1String("vocabulary"))) {
            rig.service.script("POST", "/v1/analyze/vocabulary",
                               place.endsWith(QLatin1String("body")) ? FakeReply::text(500, text)
                                                                     : FakeReply::json(200, unterminated));
            shown = outcome(rig.vocabulary->analyse(QStringLiteral("en"), {QStringLiteral("text")}, {}, std::nullopt));
        } else if (place == QLatin1String("upload job id")) {
            rig.service.script("POST", "/v1/jobs", FakeReply::json(202, R"({"job_id":)" + jsonString(text) + "}"));
            shown = outcome(rig.cloud->submitTranscription(rig.audio, QStringLiteral("en"), UploadProgress()));
            // The exact text shows that the id was refused as a whole, not shortened or cleaned
            // and then used.
            QCOMPARE(shown, QStringLiteral("exchange unreadableAnswer"));
        } else if (place == QLatin1String("status job id")) {
            shown = outcome(rig.cloud->pollJob(QString::fromUtf8(text), rig.audio));
            QCOMPARE(shown, QStringLiteral("exchange unreadableAnswer"));
            // The id goes into the request's path, so it has to be refused before anything is
            // sent: the service must not have seen a single request.
            QVERIFY(rig.service.requests().isEmpty());
        } else {
            // The answer itself is well-formed, with the hostile text escaped as JSON, so it
            // reaches the client whole as the reason the job failed.
            rig.service.script("GET", "/v1/jobs/*",
                               FakeReply::json(200, R"({"status":"failed","error":)" + jsonString(text) + "}"));
            shown = outcome(rig.cloud->pollJob(QStringLiteral("job-1"), rig.audio));
        }
        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.size() <= 300, qPrintable(QString::number(shown.size())));
        QVERIFY2(!hasControlCharacter(shown), qPrintable(shown));
        // A log line is the program's own words and what the service sent, shown as above.
        for (const log::Entry &entry : logSink->entries()) {
            const QString message = QString::fromStdString(entry.message);
            // Up to 300 characters for the service's text, as for the error line, and 40 for the
            // program's own words. Only the first 80 are printed on failure, as the line may hold
            // the whole flood.
            QVERIFY2(message.size() <= 300 + 40, qPrintable(message.left(80)));
            QVERIFY2(!hasControlCharacter(message), qPrintable(message));
        }
        // The log's list of sinks outlives this function, so a sink left in it would go on
        // collecting the lines of later rows.
        log::removeSink(logSink);
    }
};

// The network classes and QTRY_ checks need an application object with an event loop but no
// display, which this main provides. The moc file is included below because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(CloudFailuresTest)
#include "CloudFailures_test.moc"
