/*
 * Answers the cloud API from memory on loopback. An accepted socket gets a Connection, which
 * parses a request and passes it to handle(); there it is recorded and answered by the first
 * matching script or else by the routes of serviceReply(), and the Connection writes the reply
 * with the delay and the ending it asks for. A WebSocket handshake leaves this path through
 * handleUpgrade() for the WebSocket server, and the stream functions then act on the sockets open
 * at that moment. Accounts, jobs and scripts are shared without locks, so calls belong on the
 * thread of the service's event loop.
 */
#include "testing/FakeCloudService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vesk::testing {
namespace {

// HTTP clients go by the number, so a code outside the list can do with a filler phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The figures agree with each other: 1800 - 120 = 1680, 36000 - 600 = 35400, and the total of
// 37080 is the sum of both remainders. Change them together.
QJsonObject defaultAccountStatus()
{
    const QJsonObject dictation{{"limitSeconds", 1800}, {"usedSeconds", 120}, {"remainingSeconds", 1680}};
    const QJsonObject file{{"limitSeconds", 36000}, {"usedSeconds", 600}, {"remainingSeconds", 35400}};
    return {{"emailVerified", true}, {"approved", true}, {"remainingSeconds", 37080},
            {"limits", QJsonObject{{"dictation", dictation}, {"file", file}}}};
}

QJsonObject defaultJobResult()
{
    const QJsonArray sentences{QJsonObject{{"text", "Hello from the fake cloud."}, {"start", 0.5}, {"end", 2.0}}};
    const QJsonArray paragraphs{QJsonObject{{"sentences", sentences}, {"speaker", 0}, {"start", 0.5}, {"end", 2.0}}};
    const QJsonObject alternative{{"transcript", "Hello from the fake cloud."},
                                  {"paragraphs", QJsonObject{{"paragraphs", paragraphs}}}};
    return {{"metadata", QJsonObject{{"duration", 2.5}}},
            {"results", QJsonObject{{"channels", QJsonArray{QJsonObject{{"alternatives", QJsonArray{alternative}}}}}}}};
}

/// The one part of a multipart/form-data body: its file name, content type and data.
struct MultipartFile {
    QByteArray fileName;
    QByteArray contentType;
    QByteArray data;
};

// Takes a body that holds one part: it must open with the delimiter line and end with the closing
// delimiter and its line break. Everything from the first blank line to that end counts as the
// file's data. Any other layout gives nullopt, which submitJob() turns into a 400.
std::optional<MultipartFile> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return std::nullopt;
    // "boundary=" has 9 characters, and the rest of the header is taken as it stands, so the
    // boundary has to be the last parameter and unquoted: "boundary=abc" gives "--abc".
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    if (!body.startsWith(delimiter + "\r\n"))
        return std::nullopt;
    const qsizetype headersEnd = body.indexOf("\r\n\r\n");
    // Searched from the end, because the file's bytes may themselves contain the same sequence.
    const qsizetype closing = body.lastIndexOf("\r\n" + delimiter + "--\r\n");
    if (headersEnd < 0 || closing < headersEnd)
        return std::nullopt;
    MultipartFile file;
    for (const QByteArray &line : body.mid(delimiter.size() + 2, headersEnd - delimiter.size() - 2).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Content-Disposition:")) {
            const qsizetype name = trimmed.indexOf("filename=\"");
            // The name runs from behind the 10 characters of filename=" to the last quote of the
            // line. With filename="a.wav" at 0 the last quote is at 15, and 15 - 0 - 10 = 5
            // characters remain. The file name must therefore be the last quoted parameter.
            if (name >= 0)
                file.fileName = trimmed.mid(name + 10, trimmed.lastIndexOf('"') - name - 10);
        } else if (trimmed.startsWith("Content-Type:")) {
            file.contentType = trimmed.mid(13).trimmed();
        }
    }
    file.data = body.mid(headersEnd + 4, closing - headersEnd - 4);
    return file;
}

} // namespace

// HTTP header names ignore case. The first of several equal names wins, and nullopt keeps a
// missing header apart from an empty one.
std::optional<QByteArray> RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

/// One HTTP/1.1 connection: reads requests one at a time (bodies by Content-Length) and writes
/// their answers, keeping the connection open between them.
class FakeCloudService::Connection : public QObject {
public:
    // The connection is a child of its socket, so the socket's deletion after the disconnect frees
    // both and nobody else has to own the connection.
    Connection(QTcpSocket *socket, FakeCloudService &service)
        : QObject(socket)
        , socket_(socket)
        , service_(service)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Writes the reply after its delay, from the event loop even when the delay is zero. The timer
    // is bound to the socket, so a client that has gone in the meantime gets no write.
    void answer(const FakeReply &reply)
    {
        QPointer<QTcpSocket> socket(socket_);
        QTimer::singleShot(reply.delay, socket_, [this, socket, reply] {
            if (!socket)
                return;
            // busy_ stays set here, so read() takes no further request from this connection and
            // the client is left to its own timeout.
            if (reply.ending == FakeReply::Ending::never)
                return;
            if (reply.ending == FakeReply::Ending::dropBeforeAnswer) {
                socket->abort();
                return;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
            // A 204 has no body by definition, hence neither a type nor a length, and a body in
            // the reply is dropped below.
            if (reply.status != 204) {
                head += "Content-Type: " + reply.contentType + "\r\n";
                // Without a length the client can find the end of the body by the closing of the
                // connection, which is announced here and carried out after the last byte.
                if (reply.omitLength)
                    head += "Connection: close\r\n";
                else
                    head += "Content-Length: " + QByteArray::number(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
            }
            for (const auto &[name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            head += "\r\n";
            socket->write(head);
            QByteArray body = reply.status == 204 ? QByteArray() : reply.body;
            if (reply.ending == FakeReply::Ending::dropMidBody) {
                socket->write(body.left(body.size() / 2));
                // abort() discards what is still in the write buffer, so the head and the first
                // half are pushed out before it.
                socket->flush();
                socket->abort();
                return;
            }
            // An announced length may differ from the real one. With 100 announced and 10 sent,
            // closing after the body makes the client see a truncated answer instead of waiting
            // for 90 more bytes.
            if (reply.announcedLength || (reply.omitLength && reply.dripBytes == 0)) {
                socket->write(body);
                socket->disconnectFromHost();
                return;
            }
            // Without a drip size the whole body goes out as one chunk, so ordinary answers also
            // pass through drip(), which frees the connection for the next request.
            drip(body, reply.dripBytes > 0 ? reply.dripBytes : qMax<qsizetype>(body.size(), 1), reply.dripInterval,
                 reply.omitLength);
        });
    }

private:
    /// Sends the body `chunk` bytes at a time; an answer without a length ends where the
    /// connection closes.
    void drip(QByteArray rest, qsizetype chunk, std::chrono::milliseconds interval, bool closeAfter)
    {
        // A body of 10 bytes with a chunk of 4 goes out as 4, 4 and 2, with the interval between
        // them.
        socket_->write(rest.left(chunk));
        rest.remove(0, chunk);
        if (rest.isEmpty() && closeAfter) {
            socket_->disconnectFromHost();
            return;
        }
        if (rest.isEmpty()) {
            // The next request may have arrived during the answer, when read() returned at once,
            // and readyRead does not fire again for those bytes. So read() is called once more,
            // from the event loop rather than from inside this call.
            busy_ = false;
            QTimer::singleShot(0, this, &Connection::read);
            return;
        }
        QTimer::singleShot(interval, this,
                           [this, rest, chunk, interval, closeAfter] { drip(rest, chunk, interval, closeAfter); });
    }

    void read()
    {
        // One request at a time keeps the answers in the order of the requests; bytes that arrive
        // meanwhile wait in the socket.
        if (busy_)
            return;
        if (!answeredAny_ && buffer_.isEmpty()) {
            // A WebSocket handshake is the first request of its connection; the WebSocket
            // server reads it itself, so it is only peeked at here.
            const QByteArray waiting = socket_->peek(socket_->bytesAvailable());
            const qsizetype headEnd = waiting.indexOf("\r\n\r\n");
            // An incomplete head stays in the socket, as peek() takes nothing out, and the next
            // readyRead looks at it again from its start.
            if (headEnd < 0)
                return;
            const RecordedRequest head = parseHead(waiting.left(headEnd));
            const std::optional<QByteArray> upgrade = head.header("Upgrade");
            if (upgrade && upgrade->compare("websocket", Qt::CaseInsensitive) == 0) {
                // The connection has to let go of the socket before the hand-over, or its read()
                // would take bytes meant for the WebSocket side. It deletes itself later because
                // this code still runs inside its own slot.
                disconnect(socket_, nullptr, this, nullptr);
                service_.handleUpgrade(socket_, head);
                deleteLater();
                return;
            }
        }
        buffer_ += socket_->readAll();
        const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest request = parseHead(buffer_.left(headEnd));
        // A request without a Content-Length counts as having no body.
        const qsizetype contentLength = request.header("Content-Length").value_or("0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a length of 20 needs 124
        // bytes in the buffer. Until then the buffer is kept and the next readyRead continues it.
        if (buffer_.size() < headEnd + 4 + contentLength)
            return;
        request.body = buffer_.mid(headEnd + 4, contentLength);
        // Just this request is cut off; the start of a following one stays in the buffer until the
        // answer is finished.
        buffer_.remove(0, headEnd + 4 + contentLength);
        busy_ = true;
        answeredAny_ = true;
        service_.handle(this, request);
    }

    // Splits at line feeds and trims away the carriage returns. A target "/a?b=c" gives the path
    // "/a" and the raw query "b=c", both still percent-encoded. Missing words of the request line
    // become empty values.
    static RecordedRequest parseHead(const QByteArray &head)
    {
        RecordedRequest request;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        return request;
    }

    QTcpSocket *socket_;
    FakeCloudService &service_;
    QByteArray buffer_;
    // Set from the hand-over of a request until the last byte of its answer is written.
    bool busy_ = false;
    // Once a request has been taken, later ones are no longer checked for a WebSocket handshake.
    bool answeredAny_ = false;
};

// Sets up working default answers, so a test has to set just what it cares about. Both servers are
// children of the service; the WebSocket server gets its sockets from handleUpgrade() instead of
// listening itself.
FakeCloudService::FakeCloudService(QObject *parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
    , webSockets_(new QWebSocketServer(QStringLiteral("vesk-fake-cloud"), QWebSocketServer::NonSecureMode, this))
    , jobResult_(defaultJobResult())
    , analysis_{{"type", "meeting"}, {"title", "Fake meeting"}, {"body", "## Summary\n\nNotes from the fake cloud."}}
    , vocabulary_{{"keywords", QJsonArray{QJsonObject{{"term", "Vesk"}, {"confidence", 0.9}}}}}
    , streamFrames_{R"({"is_final":true,"channel":{"alternatives":[{"transcript":"Hello from the fake stream."}]}})"}
{
    connect(server_, &QTcpServer::newConnection, this, &FakeCloudService::acceptConnections);
    connect(webSockets_, &QWebSocketServer::newConnection, this, &FakeCloudService::streamConnected);
}

FakeCloudService::~FakeCloudService() = default;

// Port 0 lets the system pick a free port, which port() and baseURL() report afterwards.
bool FakeCloudService::listen(quint16 port)
{
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 FakeCloudService::port() const
{
    return server_->serverPort();
}

QString FakeCloudService::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Scripts are tried in the order they were added. A positive `times` is used up by that many
// requests; zero or less keeps the script until clearScripts(), and it then hides later ones for
// the same route.
void FakeCloudService::script(const QByteArray &method, const QByteArray &path, FakeReply reply, int times)
{
    scripts_.append({method, path, std::move(reply), times});
}

void FakeCloudService::clearScripts()
{
    scripts_.clear();
}

QList<RecordedRequest> FakeCloudService::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : requests_) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// The counter is shared with the job ids, so token numbers can have gaps. Adding an email again
// replaces its account and with it the earlier token.
QByteArray FakeCloudService::addAccount(const QString &email, const QString &password)
{
    const QByteArray token = "fake-token-" + QByteArray::number(nextId_++);
    accounts_.insert(email, {password, token, defaultAccountStatus()});
    return token;
}

QByteArray FakeCloudService::tokenFor(const QString &email) const
{
    return accounts_.value(email).token;
}

// Call addAccount() for the email first: the index operator creates an entry for an unknown one.
void FakeCloudService::setAccountStatus(const QString &email, const QJsonObject &status)
{
    accounts_[email].status = status;
}

// Also ends an earlier setJobFailure(), so a failing job that is to stay pending for some polls
// needs this call first and the failure second.
void FakeCloudService::setJobResult(const QJsonObject &result, int pendingPolls)
{
    jobResult_ = result;
    pendingPolls_ = pendingPolls;
    jobFailure_.reset();
}

// Takes precedence over the result until the next setJobResult(), and leaves the number of pending
// polls as it was.
void FakeCloudService::setJobFailure(const QString &reason)
{
    jobFailure_ = reason;
}

// One signal can stand for several waiting sockets, hence the loop. Each Connection belongs to its
// socket, so the pointer is not kept.
void FakeCloudService::acceptConnections()
{
    while (QTcpSocket *socket = server_->nextPendingConnection())
        new Connection(socket, *this);
}

// The request is recorded before any answer, so requests() lists it even if its reply is held back
// or cut off. The script is looked up after the signal, so a directly connected slot can still add
// one for this very request.
void FakeCloudService::handle(Connection *connection, const RecordedRequest &request)
{
    requests_.append(request);
    emit requestRecorded();
    const std::optional<FakeReply> scripted = takeScript(request.method, request.path);
    connection->answer(scripted ? *scripted : serviceReply(request));
}

// Refuses a handshake that has a script with a status of 400 or more, or, without a script, a
// wrong path (404) or an unknown token (401). A script with a lower status lets the handshake
// through in place of those checks. Of a refusal, just the status and body are used.
void FakeCloudService::handleUpgrade(QTcpSocket *socket, const RecordedRequest &request)
{
    requests_.append(request);
    emit requestRecorded();
    std::optional<FakeReply> refusal = takeScript(request.method, request.path);
    if (!refusal && (request.path != "/v1/stream" || !accountOf(request)))
        refusal = FakeReply::text(request.path != "/v1/stream" ? 404 : 401, "refused");
    if (refusal && refusal->status >= 400) {
        // The handshake was only peeked at so far. It is drained before the close, as closing a
        // TCP socket with unread input can reset the connection and cost the client the answer.
        socket->readAll();
        socket->write("HTTP/1.1 " + QByteArray::number(refusal->status) + ' ' + reasonPhrase(refusal->status)
                      + "\r\nContent-Length: " + QByteArray::number(refusal->body.size()) + "\r\nConnection: close\r\n\r\n"
                      + refusal->body);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    webSockets_->handleConnection(socket);
}

std::optional<FakeReply> FakeCloudService::takeScript(const QByteArray &method, const QByteArray &path)
{
    for (qsizetype i = 0; i < scripts_.size(); ++i) {
        Script &script = scripts_[i];
        const bool matches = script.path.endsWith('*') ? path.startsWith(script.path.chopped(1)) : script.path == path;
        if (script.method != method || !matches)
            continue;
        // Copied before the removal below, which invalidates the reference to the script.
        FakeReply reply = script.reply;
        if (script.times > 0 && --script.times == 0)
            scripts_.removeAt(i);
        return reply;
    }
    return std::nullopt;
}

// Finds the account by its bearer token, or gives null. The pointer leads into the account table,
// so use it before anything changes that table.
const FakeCloudService::Account *FakeCloudService::accountOf(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    const QByteArray token = authorization.mid(7);
    for (const Account &account : accounts_) {
        if (account.token == token)
            return &account;
    }
    return nullptr;
}

// The built-in routes, in an order that matters: login, registration and password reset come
// before the token check, everything below it needs an account. A body that is not JSON reads as
// an empty object, so its fields are empty strings.
FakeReply FakeCloudService::serviceReply(const RecordedRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString email = body.value("email").toString();
    const QByteArray route = request.method + ' ' + request.path;
    if (route == "POST /auth/login") {
        // An unknown email and a wrong password get the same answer.
        if (!accounts_.contains(email) || accounts_.value(email).password != body.value("password").toString())
            return FakeReply::text(401, "Invalid credentials");
        return FakeReply::json(200, toJson({{"token", QString::fromLatin1(accounts_.value(email).token)}}));
    }
    if (route == "POST /auth/register") {
        if (accounts_.contains(email))
            return FakeReply::text(409, "Email already registered");
        const QByteArray token = addAccount(email, body.value("password").toString());
        // addAccount() makes a verified and approved account; a registered one has to start
        // without either, so its status is replaced before the reply.
        QJsonObject status = defaultAccountStatus();
        status.insert("emailVerified", false);
        status.insert("approved", false);
        setAccountStatus(email, status);
        return FakeReply::json(200, toJson({{"token", QString::fromLatin1(token)}}));
    }
    if (route == "POST /auth/forgot-password")
        return FakeReply::json(200, "{}");

    const Account *account = accountOf(request);
    if (!account)
        return FakeReply::text(401, "Unauthorized");
    if (route == "POST /auth/resend-verification")
        return {204};
    if (route == "GET /account")
        return FakeReply::json(200, toJson(account->status));
    if (route == "POST /v1/jobs")
        return submitJob(request);
    // "/v1/jobs/" has 9 characters, and what follows is the job's id.
    if (request.method == "GET" && request.path.startsWith("/v1/jobs/"))
        return jobStatus(QByteArray::fromPercentEncoding(request.path.mid(9)));
    if (route == "POST /v2/analyze")
        return FakeReply::json(200, toJson(analysis_));
    if (route == "POST /v1/analyze/vocabulary")
        return FakeReply::json(200, toJson(vocabulary_));
    return FakeReply::text(404, "Not found");
}

// Stores the upload with its query, file name and type and answers with an id at once. Nothing is
// transcribed: the outcome is decided when jobStatus() is asked.
FakeReply FakeCloudService::submitJob(const RecordedRequest &request)
{
    const std::optional<MultipartFile> file =
        parseMultipart(request.header("Content-Type").value_or(QByteArray()), request.body);
    if (!file)
        return FakeReply::text(400, "Expected one multipart file");
    const QByteArray id = "job-" + QByteArray::number(nextId_++);
    jobs_.insert(id, {id, request.rawQuery, file->fileName, file->contentType, file->data});
    return FakeReply::json(202, toJson({{"job_id", QString::fromLatin1(id)}}));
}

FakeReply FakeCloudService::jobStatus(const QByteArray &id)
{
    if (!jobs_.contains(id))
        return FakeReply::text(404, "No such job");
    // The index operator would create a missing job, so this has to follow the check above.
    Job &job = jobs_[id];
    // The count is compared before it grows: with 2 pending polls the first two see 0 and 1 and
    // get "pending", the third gets the outcome. Result and failure are read at this moment, so
    // changing them also affects jobs already submitted.
    if (job.polls++ < pendingPolls_)
        return FakeReply::json(200, toJson({{"status", "pending"}}));
    if (jobFailure_)
        return FakeReply::json(200, toJson({{"status", "failed"}, {"error", *jobFailure_}}));
    return FakeReply::json(200, toJson({{"status", "done"}, {"result", jobResult_}}));
}

// Builds a frame of the same shape as the default stream frame, for sendStreamFrame().
QByteArray FakeCloudService::finalFrame(const QString &text)
{
    const QJsonObject alternative{{"transcript", text}};
    const QJsonObject frame{{"is_final", true}, {"channel", QJsonObject{{"alternatives", QJsonArray{alternative}}}}};
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

// Reaches the streams open right now; nothing is kept for one that connects later.
void FakeCloudService::sendStreamFrame(const QByteArray &frame)
{
    for (QWebSocket *socket : std::as_const(openStreams_))
        socket->sendTextMessage(QString::fromUtf8(frame));
}

void FakeCloudService::sendStreamBinaryFrame(const QByteArray &frame)
{
    for (QWebSocket *socket : std::as_const(openStreams_))
        socket->sendBinaryMessage(frame);
}

void FakeCloudService::closeStreams()
{
    for (QWebSocket *socket : std::as_const(openStreams_))
        socket->close(QWebSocketProtocol::CloseCodeNormal);
}

// Unlike closeStreams(), this cuts the connection without a WebSocket close handshake, so the
// client sees a lost stream rather than a normal end.
void FakeCloudService::dropStreams()
{
    for (QWebSocket *socket : std::as_const(openStreams_))
        socket->abort();
}

void FakeCloudService::streamConnected()
{
    while (QWebSocket *socket = webSockets_->nextPendingConnection()) {
        openStreams_.append(socket);
        // The close code is noted before the socket is released, so the codes stand in the order
        // in which the streams ended.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            streamCloseCodes_.append(socket->closeCode());
            openStreams_.removeOne(socket);
            socket->deleteLater();
        });
        connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, socket](const QByteArray &message) {
            streamMessages_.append(message);
            // An empty binary message is the client's sign that its audio is finished. It is
            // recorded like the others and then triggers the prepared frames.
            if (!message.isEmpty())
                return;
            for (const QByteArray &frame : std::as_const(streamFrames_))
                socket->sendTextMessage(QString::fromUtf8(frame));
            // With the flag set the stream stays open after the frames, which leaves the ending to
            // the client or to closeStreams() and dropStreams().
            if (!streamNeverCloses_)
                socket->close(QWebSocketProtocol::CloseCodeNormal);
        });
    }
}

} // namespace vesk::testing
