#pragma once

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

namespace vesk {

/// Keeps one application instance per user: the library has one writer. The first instance
/// holds a lock file and listens on a local socket beside it; a later start waits briefly for
/// the first to end (a relaunch), and otherwise asks it to show its window and gives up.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// `folder` holds "vesk-app.lock" and "vesk-app.socket" (the user's runtime folder).
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// The user's runtime folder ($XDG_RUNTIME_DIR), else the temporary folder.
    static QString defaultFolder();

    /// True when this process is now the one instance. False when another instance kept
    /// running for `waitMs`; it has then been asked to raise its window.
    bool acquire(int waitMs);
    /// Starts answering later starts; call once the application is ready to raise its window.
    void listen();

signals:
    void raiseRequested();

private:
    void askRunningInstanceToRaise();

    QString socketPath_;
    QLockFile lock_;
    QLocalServer *server_ = nullptr;
};

} // namespace vesk
