/*
 * Runs the cloud transcription client against a fake service and checks both sides: what the
 * service received and what the caller got back. Before a test the service is scripted with an
 * answer, the call is awaited through outcome(), which turns a success or a failure into one
 * comparable text, and then the recorded requests, the jobs and the temporary directory are
 * examined. Every test and every data row gets its own folders, account and transcriber. They must
 * be torn down in the reverse order, because the transcriber keeps references into the account and
 * stages its files in one of the folders.
 */
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "Cloud/CloudReply.h"
#include "Models/JsonFields.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/TranscriptionError.h"
#include "testing/CloudTestAccount.h"
#include "testing/FileModes.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using testing::FakeReply;
namespace fs = std::filesystem;

namespace {

/// How a call ended, as a table row can state it: "ok", or the kind of failure with its text.
template <typename T>
QString outcome(QCoro::Task<T> task, T *result = nullptr)
{
    // The wait stands inside the try because a failure of the coroutine surfaces there as an
    // exception, not when the task is made.
    try {
        T value = testing::waitForTask(std::move(task));
        // Written on success alone; after a failure the caller's variable keeps its earlier value.
        if (result)
            *result = std::move(value);
        return QStringLiteral("ok");
    } catch (const TranscriberError &error) {
        // The description is the wording the table rows compare, so a changed message fails its
        // row.
        return error.description();
    } catch (const cloud::ExchangeError &error) {
        // One kind has its own word; the other kinds, tooLarge among them, all read "transport",
        // so a row cannot tell a time-out from an oversized answer.
        return error.kind() == cloud::ExchangeError::Kind::unreadableAnswer ? QStringLiteral("decoding")
                                                                             : QStringLiteral("transport");
    } catch (const fs::filesystem_error &) {
        // Reduced to one word, since the text of a file system error carries the path, which
        // differs from run to run.
        return QStringLiteral("file");
    } catch (const TranscriptionError &error) {
        return error.kind() == TranscriptionError::Kind::aborted ? QStringLiteral("cancelled") : QString(error.what());
    }
}

// Replaces a file of the same name. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the file is complete when this returns.
void writeFile(const fs::path &path, const QByteArray &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// The order of the parameters matters: tests append the language part and compare the result with
// the raw query byte for byte.
const QByteArray fixedQuery = "smart_format=true&model=nova-2&numerals=true&paragraphs=true&sentiment=true"
                              "&diarize=true&utterances=true";

/// Everything named "vesk-upload-…" in the folder.
QStringList stagedEntries(const fs::path &folder)
{
    // The search is recursive, so a staging folder and the body inside it count as two entries. A
    // folder is listed before its contents, which the test of the file modes relies on.
    QStringList names;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("vesk-upload-"))
            names.append(QString::fromStdString(entry.path().string()));
    }
    return names;
}

// What a descriptor tells about its file: the permission bits without the file type, and the size
// at the moment of looking.
struct OpenFile {
    unsigned mode = 0;
    std::uintmax_t size = 0;
};

/// The regular files this process holds open below the folder, named or not: a file made
/// with O_TMPFILE has no name, only its descriptor, so they are found through /proc/self/fd.
std::vector<OpenFile> filesOpenBelow(const fs::path &folder)
{
    // The links in /proc hold resolved paths, so the folder is resolved too. The closing slash
    // keeps a sibling out: "/tmp/ab/x" does not start with "/tmp/a/".
    const std::string prefix = fs::canonical(folder).string() + "/";
    std::vector<OpenFile> open;
    for (const auto &descriptor : fs::directory_iterator("/proc/self/fd")) {
        // Taking an error code instead of an exception lets the loop skip a descriptor that was
        // closed between the listing and this read.
        std::error_code error;
        const fs::path target = fs::read_symlink(descriptor.path(), error);
        struct stat info {};
        // stat through the descriptor's link is fstat on the open file, name or no name.
        if (error || !target.string().starts_with(prefix) || ::stat(descriptor.path().c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // The mask drops the file type: a regular file with st_mode 0100600 is kept as 0600.
        open.push_back({unsigned(info.st_mode & 07777), std::uintmax_t(info.st_size)});
    }
    return open;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a function with a
// "_data" partner around each of its rows, so no row sees the requests or jobs of another.
class CloudTranscriberJobsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TemporaryFolder> files;
    // Serves as TMPDIR during a test, apart from the audio files, so that whatever appears here
    // was put there by the code under test or by the test itself.
    std::unique_ptr<testing::TemporaryFolder> temporary;
    // Owns the settings, the auth manager, the network manager and the fake service. The
    // transcriber refers to the first three, so this must outlive it.
    std::unique_ptr<testing::CloudTestAccount> account;
    // Declared after the account, so it is also destroyed first if the members go down without
    // cleanup(). Some tests replace it to get a shorter request time-out.
    std::unique_ptr<CloudTranscriber> cloud;

    // The reference ends with the account, that is, in cleanup().
    testing::FakeCloudService &service() { return account->service; }

    // Makes an input file and returns its path. The name may hold quotes and line breaks, which
    // Linux allows in file names; one test depends on that.
    fs::path audio(const std::string &name, const QByteArray &bytes)
    {
        const fs::path path = files->path() / name;
        writeFile(path, bytes);
        return path;
    }

private slots:
    void init()
    {
        files = std::make_unique<testing::TemporaryFolder>();
        // The staged uploads go to a temporary directory that only this test looks into.
        temporary = std::make_unique<testing::TemporaryFolder>();
        // Set before the transcriber exists, and for the whole process, so the static
        // removeLeftoverUploads() works in this folder as well.
        qputenv("TMPDIR", QByteArray::fromStdString(temporary->path().string()));
        account = std::make_unique<testing::CloudTestAccount>();
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network,
                                                   testing::CloudTestAccount::appVersion);
    }
    void cleanup()
    {
        // The transcriber goes first because it holds references into the account.
        cloud.reset();
        account.reset();
        qunsetenv("TMPDIR");
        // Checks after every test that no staged copy is left. It must come before the folder is
        // deleted, which would remove the evidence. A failed check returns from here, and the next
        // init() replaces both folders.
        QVERIFY(stagedEntries(temporary->path()).isEmpty());
        temporary.reset();
        files.reset();
    }

    // The expected header name and type are spelled out in each row rather than taken from
    // multipartFrame() and mimeType(), so a mistake there cannot confirm itself.
    void uploadSendsTheExactMultipartBody_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("type");
        // With no audio bytes the body consists of the frame alone, and the upload must still
        // succeed.
        QTest::newRow("empty file") << "empty.wav" << QByteArray() << QByteArray("empty.wav") << QByteArray("audio/wav");
        // The length is given because the first byte is zero and would end the literal. The line
        // break in the audio must arrive unchanged, although line breaks also structure the body.
        QTest::newRow("three bytes") << "abc.mp3" << QByteArray("\x00\r\n", 3) << QByteArray("abc.mp3")
                                     << QByteArray("audio/mpeg");
        // Escaping applies to the header alone, where the quote becomes %22 and the line break
        // %0D%0A. The upper-case extension also shows that the type is chosen without regard to
        // case.
        QTest::newRow("quote and line break") << "say \"hi\"\r\nthere.M4A" << QByteArray("xyz")
                                               << QByteArray("say %22hi%22%0D%0Athere.M4A") << QByteArray("audio/mp4");
        // Without an extension the type falls back to audio/mp4.
        QTest::newRow("no extension") << "recording" << QByteArray("1") << QByteArray("recording")
                                      << QByteArray("audio/mp4");
    }
    void uploadSendsTheExactMultipartBody()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, type);
        const fs::path file = audio(fileName.toStdString(), bytes);

        QString jobID;
        QCOMPARE(outcome(cloud->submitTranscription(file, "auto", {}), &jobID), QStringLiteral("ok"));

        const auto posts = service().requests("POST", "/v1/jobs");
        QCOMPARE(posts.size(), 1);
        const testing::RecordedRequest &post = posts.front();
        // A missing header becomes an empty text, which fails the match below with a readable
        // message instead of throwing.
        const QByteArray contentType = post.header("Content-Type").value_or(QByteArray());
        // The boundary differs between uploads, so its form is checked here, upper-case
        // hexadecimal digits without braces, and the captured value is used to build the expected
        // body.
        const QRegularExpression form(QStringLiteral(
            "^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(contentType));
        QVERIFY2(match.hasMatch(), contentType.constData());
        const QByteArray boundary = match.captured(1).toLatin1();
        const QByteArray expected = "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"audio\"; filename=\"" + headerName + "\"\r\n"
            + "Content-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(post.body, expected);
        QCOMPARE(post.header("Authorization"), std::optional<QByteArray>("Bearer " + account->token));
        QCOMPARE(post.header("X-App-Version"), std::optional<QByteArray>("9.9.9"));
        // The length covers frame and audio together. For the row "empty file" that is 40 bytes
        // for the opening boundary line, 68 for the disposition line, 27 for the type with the
        // blank line, 0 of audio and 44 for the end: 179.
        QCOMPARE(post.header("Content-Length"), std::optional<QByteArray>(QByteArray::number(expected.size())));
        QCOMPARE(jobID, QString::fromLatin1(service().jobs().front().id));
        // Here the service has taken the audio out of the body again, so the frame is also proved
        // readable by a receiver.
        QCOMPARE(service().jobs().front().audio, bytes);
    }

    // Exactly "auto" asks for detection; any other text in these rows is passed on as a language
    // code.
    void languageSelectsTheQuery_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("auto") << "auto" << fixedQuery + "&detect_language=true";
        QTest::newRow("code") << "de" << fixedQuery + "&language=de";
        // The comparison with "auto" respects case, so this is sent as a code.
        QTest::newRow("Auto is a code") << "Auto" << fixedQuery + "&language=Auto";
        // Unescaped, the "&" would end the value at "a" and begin a new parameter "b".
        QTest::newRow("escaped") << "a&b" << fixedQuery + "&language=a%26b";
    }
    void languageSelectsTheQuery()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, query);
        QCOMPARE(outcome(cloud->submitTranscription(audio("a.wav", "x"), language, {})), QStringLiteral("ok"));
        // The raw query is compared, since a decoded one would hide missing escapes and a changed
        // order.
        QCOMPARE(service().requests("POST", "/v1/jobs").front().rawQuery, query);
    }

    void submissionAnswersMapToErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The body holds a valid job id, so the row proves that the status decides: a submission
        // succeeds with 202 and not with 200 or 201.
        QTest::newRow("200 is no success") << 200 << QByteArray(R"({"job_id":"j"})") << "Proxy returned HTTP 200";
        QTest::newRow("201 is no success") << 201 << QByteArray(R"({"job_id":"j"})") << "Proxy returned HTTP 201";
        // When submitting, 403 and 429 have messages of their own, and the body of the answer does
        // not show in them.
        QTest::newRow("403") << 403 << QByteArray("verify") << "Verify your email first \u2014 check your inbox for the verification link";
        QTest::newRow("429") << 429 << QByteArray("limit") << "Monthly transcription limit reached";
        QTest::newRow("500") << 500 << QByteArray("boom") << "Proxy returned HTTP 500";
        // The status is right but there is no id to ask about later, so the answer counts as
        // unreadable.
        QTest::newRow("202 without job_id") << 202 << QByteArray("{}") << "decoding";
        QTest::newRow("202 not JSON") << 202 << QByteArray("<html>") << "decoding";
    }
    void submissionAnswersMapToErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        service().script("POST", "/v1/jobs", FakeReply::json(status, body));
        QCOMPARE(outcome(cloud->submitTranscription(audio("a.wav", "x"), "auto", {})), expected);
    }

    void submissionFailsBeforeSendingAnything_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("signed out") << "signed out" << "Sign in to use cloud transcription";
        QTest::newRow("unusable base") << "bad base" << "Invalid proxy URL";
        QTest::newRow("missing audio") << "missing" << "file";
    }
    void submissionFailsBeforeSendingAnything()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        // Starts from a situation that would succeed, and each branch then breaks one condition,
        // so the expected error can have no other cause.
        fs::path file = audio("a.wav", "x");
        if (situation == "signed out")
            account->signOut();
        else if (situation == "bad base")
            account->settings.setProxyBaseURL("not a url");
        else
            file = files->path() / "gone.wav";
        QCOMPARE(outcome(cloud->submitTranscription(file, "auto", {})), expected);
        // Looks at requests of all methods and paths, not just at uploads.
        QVERIFY(service().requests().isEmpty());
    }

    // The service read the whole upload and closed without answering: it may have made the job
    // already, so the upload is not sent again behind the user's back (a second job is paid
    // for twice). The failure is a transport error, and nothing staged is left.
    void uploadIsSentAtMostOnce()
    {
        service().script("POST", "/v1/jobs", {.ending = FakeReply::Ending::dropBeforeAnswer}, -1);
        QCOMPARE(outcome(cloud->submitTranscription(audio("a.wav", QByteArray(300000, 'a')), "auto", {})),
                 QStringLiteral("transport"));
        QTest::qWait(200);  // a second attempt would arrive now
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        // As many bytes arrived as were announced, so the connection ended after the whole upload
        // and not in the middle of it, which is the case this test is about.
        QCOMPARE(service().requests("POST", "/v1/jobs").front().body.size(),
                 service().requests("POST", "/v1/jobs").front().header("Content-Length")->toLongLong());
        // cleanup() checks that nothing staged is left.
    }

    // The end of the program does not unwind an upload under way; its staged copy is removed
    // all the same.
    void stagedUploadsGoAtTheEndOfTheProgram()
    {
        // The silence ends the upload a moment later, as a time-out.
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network,
                                                   testing::CloudTestAccount::appVersion, std::chrono::milliseconds(500));
        service().script("POST", "/v1/jobs", {.ending = FakeReply::Ending::never});
        bool arrived = false;
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] { arrived = true; });
        // The task starts to run without being awaited. Keeping it in a variable lets the test act
        // in the middle of the upload and collect its result later.
        QCoro::Task<QString> upload = cloud->submitTranscription(audio("a.wav", "x"), "auto", {});
        QTRY_VERIFY(arrived);
        // The folder and the body inside it, both named with the prefix.
        QCOMPARE(stagedEntries(temporary->path()).size(), 2);
        cloud->removeStagedUploads();
        QVERIFY(stagedEntries(temporary->path()).isEmpty());
        // Removing the files does not end the upload itself; it still fails through the time-out
        // of 500 ms. Waiting for that here keeps it from running on while cleanup() destroys the
        // transcriber.
        QCOMPARE(outcome(std::move(upload)), QStringLiteral("transport"));
    }

    // At start, what earlier runs left is removed: only this user's folders of that name that
    // no upload holds; links, files and folders in use stay.
    void leftoversOfEarlierRunsAreRemoved()
    {
        const fs::path tmp = temporary->path();
        fs::create_directory(tmp / "vesk-upload-Ab12Cd");
        // The file inside shows that a leftover folder is removed together with its contents.
        writeFile(tmp / "vesk-upload-Ab12Cd" / "vesk-upload-1234", "audio");
        fs::create_directory(tmp / "vesk-upload-InUse1");
        // Stands in for a running upload. A flock belongs to the open file description, so this
        // lock conflicts with one tried through another open() even in the same process.
        const int held = ::open((tmp / "vesk-upload-InUse1").c_str(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        writeFile(tmp / "vesk-upload-file", "not a folder");
        fs::create_directory(files->path() / "elsewhere");
        writeFile(files->path() / "elsewhere" / "keep", "keep");
        // If the link were followed, the file "keep" outside the temporary directory would be
        // deleted.
        fs::create_directory_symlink(files->path() / "elsewhere", tmp / "vesk-upload-link");
        fs::create_directory(tmp / "other-folder");

        // The folders were made a moment ago, so with the default minimum age of 60 s none would
        // be old enough to go.
        CloudTranscriber::removeLeftoverUploads(std::chrono::seconds(0));

        QVERIFY(!fs::exists(tmp / "vesk-upload-Ab12Cd"));
        QVERIFY(fs::exists(tmp / "vesk-upload-InUse1"));
        QVERIFY(fs::exists(tmp / "vesk-upload-file"));
        QVERIFY(fs::exists(files->path() / "elsewhere" / "keep"));
        QVERIFY(fs::exists(tmp / "other-folder"));
        ::close(held);
        // A folder just made may still be waiting for its lock.
        CloudTranscriber::removeLeftoverUploads(std::chrono::seconds(3600));
        // The lock is released by now, so the age alone keeps the folder.
        QVERIFY(fs::exists(tmp / "vesk-upload-InUse1"));
        CloudTranscriber::removeLeftoverUploads(std::chrono::seconds(0));
        QVERIFY(!fs::exists(tmp / "vesk-upload-InUse1"));
        // The file and the link rightly survived, but cleanup() accepts nothing with this prefix,
        // so the test removes them itself.
        fs::remove(tmp / "vesk-upload-file");
        fs::remove(tmp / "vesk-upload-link");
    }

    // A cancel ends the wait for the job at once, between two status requests.
    void transcribeIsCancellable()
    {
        // The number is how many status requests are answered as pending before the result, so
        // this job does not finish during the test.
        service().setJobResult({}, 1'000'000);
        bool cancel = false;
        int statusRequests = 0;
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            // The method is tested first, so the upload does not count. The flag turns true when
            // the second status request reaches the service.
            if (service().requests().last().method == "GET" && ++statusRequests == 2)
                cancel = true;
        });
        QCOMPARE(outcome(cloud->transcribe(audio("a.wav", "x"), "en", [&] { return cancel; }, std::chrono::seconds(1))),
                 QStringLiteral("cancelled"));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        // A third poll would mean that the wait went on after the cancel.
        QCOMPARE(service().jobs().front().polls, 2);
    }

    void stagedUploadIsPrivateWhileItIsSent()
    {
        // The delayed answer keeps the upload open, so the staged copy still exists when the
        // handler below looks for it.
        service().script("POST", "/v1/jobs", {.status = 202, .body = R"({"job_id":"j-1"})", .delay = std::chrono::milliseconds(300)});
        QSignalSpy recorded(&service(), &testing::FakeCloudService::requestRecorded);
        // Under a strict umask even default modes would come out private; with the usual one, 0700
        // and 0600 must have been asked for.
        const testing::ScopedUmask usualUmask;
        // The handler just collects and the checks follow after the call, because a failing
        // QCOMPARE would return from the handler and not from the test.
        struct Seen {
            QStringList entries;
            QList<unsigned> modes;
        } seen;
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            for (const QString &entry : stagedEntries(temporary->path())) {
                struct stat info {};
                ::stat(entry.toLocal8Bit().constData(), &info);
                seen.entries.append(QString::fromStdString(fs::path(entry.toStdString()).filename().string()));
                seen.modes.append(info.st_mode & 0777);
            }
        });
        QString jobID;
        QCOMPARE(outcome(cloud->submitTranscription(audio("a.wav", "x"), "auto", {}), &jobID), QStringLiteral("ok"));
        QCOMPARE(jobID, QStringLiteral("j-1"));
        QCOMPARE(seen.entries.size(), 2);  // the private folder and the body inside it
        // The folder comes first because it is listed before its contents.
        QCOMPARE(seen.modes, (QList<unsigned>{0700, 0600}));
        const QRegularExpression name(QStringLiteral("^vesk-upload-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
        QVERIFY2(name.match(seen.entries.last()).hasMatch(), qPrintable(seen.entries.last()));
    }

    void uploadProgressRisesToTheWholeBody()
    {
        QList<double> fractions;
        // 3,145,745 bytes: large enough to be sent in several steps, and no multiple of a round
        // block size.
        const QByteArray bytes(3 * 1024 * 1024 + 17, 'a');
        QCOMPARE(outcome(cloud->submitTranscription(audio("big.wav", bytes), "auto",
                                                    [&](double fraction) { fractions.append(fraction); })),
                 QStringLiteral("ok"));
        QVERIFY(!fractions.isEmpty());
        // Equal neighbours pass, so a fraction may be reported twice but may not fall.
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QVERIFY(fractions.front() >= 0);
        QCOMPARE(fractions.back(), 1.0);
        QCOMPARE(service().jobs().front().audio, bytes);
    }

    void statusAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The channel has neither paragraphs nor utterances, so its whole transcript becomes one
        // segment that lasts for the duration: 2.5 s gives "0-2500".
        const QByteArray result =
            R"({"metadata":{"duration":2.5},"results":{"channels":[{"alternatives":[{"transcript":"Hi there."}]}]}})";
        QTest::newRow("pending") << 200 << QByteArray(R"({"status":"pending"})") << "pending";
        QTest::newRow("done") << 200 << R"({"status":"done","result":)" + result + "}" << "0-2500 Hi there.";
        QTest::newRow("failed with reason") << 200 << QByteArray(R"({"status":"failed","error":"unsupported codec"})")
                                            << "The cloud service could not transcribe the recording: unsupported codec";
        QTest::newRow("failed without reason") << 200 << QByteArray(R"({"status":"failed"})")
                                               << "The cloud service could not transcribe the recording";
        // The status is compared with its case: "Done" is treated like an unknown status, even
        // though a result is present.
        QTest::newRow("capitalised status") << 200 << QByteArray(R"({"status":"Done","result":{}})") << "No transcript in response";
        QTest::newRow("unknown status") << 200 << QByteArray(R"({"status":"queued"})") << "No transcript in response";
        QTest::newRow("no status") << 200 << QByteArray(R"({"result":{}})") << "No transcript in response";
        QTest::newRow("status not text") << 200 << QByteArray(R"({"status":1})") << "No transcript in response";
        QTest::newRow("array") << 200 << QByteArray(R"([{"status":"done"}])") << "No transcript in response";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "No transcript in response";
        QTest::newRow("result null") << 200 << QByteArray(R"({"status":"done","result":null})") << "No transcript in response";
        QTest::newRow("result text") << 200 << QByteArray(R"({"status":"done","result":"x"})") << "No transcript in response";
        // Here the result is an object but lacks a part it must have. That is an unreadable
        // answer, unlike the rows above, where there is no result to read at all.
        QTest::newRow("result without metadata") << 200 << QByteArray(R"({"status":"done","result":{"results":{"channels":[]}}})")
                                                 << "decoding";
        // Polling gives 403 and 429 no special message, unlike submitting.
        QTest::newRow("403 is plain HTTP") << 403 << QByteArray("no") << "Proxy returned HTTP 403";
        QTest::newRow("429 is plain HTTP") << 429 << QByteArray("no") << "Proxy returned HTTP 429";
        QTest::newRow("404") << 404 << QByteArray("no") << "Proxy returned HTTP 404";
    }
    void statusAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        service().script("GET", "/v1/jobs/job-9", FakeReply::json(status, body));
        std::optional<std::vector<TranscriptSegment>> segments;
        QString result = outcome(cloud->pollJob("job-9", "/unused.wav"), &segments);
        if (result == "ok") {
            // An empty optional is a success that means "not done yet"; it must stay distinct from
            // a finished job.
            if (!segments) {
                result = QStringLiteral("pending");
            } else {
                // Each segment is written as "start-end text", with "|" between segments, so one
                // column can state the times and the texts together.
                QStringList lines;
                for (const TranscriptSegment &segment : *segments)
                    lines.append(QStringLiteral("%1-%2 %3").arg(segment.startMs).arg(segment.endMs).arg(QString::fromStdString(segment.text)));
                result = lines.join('|');
            }
        }
        QCOMPARE(result, expected);
        const testing::RecordedRequest request = service().requests().front();
        QCOMPARE(request.header("X-App-Version"), std::optional<QByteArray>("9.9.9"));
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer " + account->token));
    }

    // The id is chosen by the service and may hold "/" and "?". Unescaped, "a/b?c" would ask for
    // the path "/v1/jobs/a/b" with the query "c".
    void statusKeepsTheJobIdInsideItsPathSegment()
    {
        QCOMPARE(outcome(cloud->pollJob("a/b?c", "/unused.wav")), QStringLiteral("Proxy returned HTTP 404"));
        QCOMPARE(service().requests().front().path, QByteArray("/v1/jobs/a%2Fb%3Fc"));
    }

    // Unlike a submission, which stops before sending, a status request goes out without the
    // Authorization header, and the refusal comes from the service as a plain 401.
    void statusIsAskedAlsoWhenSignedOut()
    {
        account->signOut();
        QCOMPARE(outcome(cloud->pollJob("job-1", "/unused.wav")), QStringLiteral("Proxy returned HTTP 401"));
        QCOMPARE(service().requests().front().header("Authorization"), std::nullopt);
    }

    // A long meeting's result on a slow link: 3 MB in pieces of 10 KB every 100 ms, with a
    // request time-out of 1 s. It keeps coming, so it arrives whole, however long that takes;
    // the file it passed through is gone afterwards.
    void largeResultOnASlowLinkArrivesWhole()
    {
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network,
                                                   testing::CloudTestAccount::appVersion, std::chrono::seconds(1));
        nlohmann::json paragraphs = nlohmann::json::array();
        nlohmann::json words = nlohmann::json::array();
        // These words are padding that brings the answer to its size; the expected texts come from
        // the sentences.
        for (int word = 0; word < 8; ++word)
            words.push_back({{"word", "word"}, {"start", 1.0}, {"end", 1.5}, {"confidence", 0.98}, {"speaker", 0},
                             {"punctuated_word", "Word."}});
        constexpr int count = 3500;
        for (int index = 0; index < count; ++index) {
            const std::string text = "Sentence " + std::to_string(index) + " of a long meeting.";
            // Times and speaker follow from the index, so the last segment can be foretold: index
            // 3499 starts at 3499 s and has speaker 3499 % 3 = 1.
            paragraphs.push_back({{"sentences", {{{"text", text}, {"start", index}, {"end", index + 0.5}}}},
                                  {"start", index}, {"end", index + 0.5}, {"speaker", index % 3}, {"words", words}});
        }
        // A pair of braces around a single object makes an array of one, as for "channels" and
        // "alternatives". Dropping a pair changes the form of the answer.
        const nlohmann::json answer{
            {"status", "done"},
            {"result",
             {{"metadata", {{"duration", count}}},
              {"results", {{"channels", {{{"alternatives", {{{"transcript", "whole"}, {"paragraphs", {{"paragraphs", paragraphs}}}}}}}}}}}}}};
        FakeReply reply = FakeReply::json(200, QByteArray::fromStdString(answer.dump()));
        QVERIFY2(reply.body.size() >= 3000000, qPrintable(QString::number(reply.body.size())));
        // At 10,240 bytes every 100 ms, 3,000,000 bytes take 293 pieces, about 29 s. That is far
        // beyond the time-out of 1 s, while the pause between two pieces stays at a tenth of it.
        reply.dripBytes = 10 * 1024;
        reply.dripInterval = std::chrono::milliseconds(100);
        service().script("GET", "/v1/jobs/*", reply);
        // While it arrives, the result (the user's words) is in a file of this user's alone,
        // which has no name at all where the file system allows: every file the process holds
        // open in the temporary folder is looked at through its descriptor as the answer drips
        // in, under the usual umask, where a file made with the default mode is readable by all.
        const QDir folder(QString::fromStdString(temporary->path().string()));
        const testing::ScopedUmask usualUmask;
        QSet<QString> modes;
        std::uintmax_t largest = 0;
        QTimer sample;
        connect(&sample, &QTimer::timeout, this, [&] {
            for (const OpenFile &file : filesOpenBelow(temporary->path())) {
                modes.insert(QString::number(file.mode, 8));
                largest = std::max(largest, file.size);
            }
        });
        // Twice as often as a piece arrives, so the file is seen many times while it grows.
        sample.start(std::chrono::milliseconds(50));
        std::optional<std::vector<TranscriptSegment>> segments;
        QCOMPARE(outcome(cloud->pollJob("job-1", "/unused.wav"), &segments), QStringLiteral("ok"));
        sample.stop();
        // The set must hold exactly this mode. It also fails when it is empty, so a run in which
        // no open file was seen does not pass.
        QCOMPARE(modes, QSet<QString>{"600"});
        // What was looked at is where the answer went: most of it had arrived there.
        QVERIFY2(largest > std::uintmax_t(reply.body.size()) / 2, qPrintable(QString::number(largest)));
        QCOMPARE(filesOpenBelow(temporary->path()).size(), std::size_t(0));
        QVERIFY(segments);
        QCOMPARE(segments->size(), std::size_t(count));
        QCOMPARE(QString::fromStdString(segments->back().text), QStringLiteral("Sentence 3499 of a long meeting."));
        QCOMPARE(segments->back().speaker, std::optional<std::int64_t>(3499 % 3));
        // Covers a file that did have a name; cleanup() looks for the upload prefix and would not
        // notice this one.
        QCOMPARE(folder.entryList({"vesk-status-*"}), QStringList());
    }

    void transcribeWaitsForTheJobAndJoinsItsTexts()
    {
        // The transcript "a b" differs from the paragraphs on purpose: the expected text can only
        // come from the paragraphs. The 2 at the end makes two answers pending before the result.
        service().setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":3},"results":{"channels":[
            {"alternatives":[{"transcript":"a b","paragraphs":{"paragraphs":[
              {"sentences":[{"text":"First.","start":0,"end":1}],"start":0,"end":1},
              {"sentences":[{"text":"Second","start":1,"end":2},{"text":"part.","start":2,"end":3}],"start":1,"end":3}]}}]}]}})")
                                   .object(),
                               2);
        QString text;
        QCOMPARE(outcome(cloud->transcribe(audio("a.wav", "x"), "en", {}, std::chrono::milliseconds(10)), &text),
                 QStringLiteral("ok"));
        // Single spaces join the sentences within a paragraph as well as the paragraphs.
        QCOMPARE(text, QStringLiteral("First. Second part."));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        QCOMPARE(service().requests().size(), 4);  // the upload and three status requests
    }
};

// Gives the tests an event loop without a display, which the network requests, timers and
// coroutines need.
QTEST_GUILESS_MAIN(CloudTranscriberJobsTest)
#include "CloudTranscriberJobs_test.moc"
