/*
 * Decides by a lock file which process is the one instance, and uses a local socket only to pass
 * the request to raise the window. Call acquire() first and listen() only after it returned true:
 * listen() removes whatever socket file it finds, which would cut off a running instance.
 */
#include "Core/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "Log/Log.h"

namespace vesk {

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , socketPath_(QDir(folder).filePath(QStringLiteral("vesk-app.socket")))
    , lock_(QDir(folder).filePath(QStringLiteral("vesk-app.lock")))
{
    QDir().mkpath(folder);
    // Zero turns off expiry by age, so a lock held for days stays valid; one left by a dead
    // process can still be taken over.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool SingleInstance::acquire(int waitMs)
{
    if (lock_.tryLock(waitMs))
        return true;
    askRunningInstanceToRaise();
    return false;
}

void SingleInstance::listen()
{
    // A crashed instance leaves its socket file behind, and listening on that path would then
    // fail.
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains("raise"))
                    emit raiseRequested();
                client->disconnectFromServer();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    if (!server_->listen(socketPath_))
        log::logger("com.getvesk.app", "SingleInstance")
            ->warn("cannot listen on {}: {}; a later start cannot bring the window back", socketPath_.toStdString(),
                   server_->errorString().toStdString());
}

void SingleInstance::askRunningInstanceToRaise()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(1000))
        return;
    socket.write("raise\n");
    socket.waitForBytesWritten(1000);
    // Waits for the other side to read and hang up. Each wait is limited to a second, so an
    // unresponsive instance cannot block this start for long.
    socket.waitForDisconnected(1000);
}

} // namespace vesk
