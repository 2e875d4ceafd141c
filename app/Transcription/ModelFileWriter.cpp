#include "Transcription/ModelFileWriter.h"

#include <atomic>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace vesk {

/// What the writer's thread and the UI thread share.
struct ModelFileWriter::State {
    explicit State(const std::filesystem::path &destination) : file(QString::fromStdString(destination.string())) {}

    QSaveFile file;  ///< written only on the writer's thread once open
    std::atomic<qint64> backlog{0};
    std::atomic<bool> dropped{false};
    mutable std::mutex lock;
    std::optional<QString> failure;  ///< under `lock`
    std::function<void()> onWritten;  ///< touched on the UI thread only

    void fail(const QString &description)
    {
        std::lock_guard guard(lock);
        if (!failure)
            failure = description;
    }
    bool failed() const
    {
        std::lock_guard guard(lock);
        return failure.has_value();
    }
};

ModelFileWriter::ModelFileWriter(const std::filesystem::path &destination)
    : state_(std::make_shared<State>(destination))
{
    // One thread, kept while the writer lives: the chunks are written in the order given.
    thread_.setMaxThreadCount(1);
    thread_.setExpiryTimeout(-1);
}

ModelFileWriter::~ModelFileWriter()
{
    state_->dropped = true;
    state_->onWritten = nullptr;
    thread_.waitForDone();
}

std::optional<QString> ModelFileWriter::open()
{
    if (!state_->file.open(QIODevice::WriteOnly))
        return state_->file.errorString();
    // QSaveFile makes its temporary file with the umask's mode; the download in progress is
    // the owner's alone, and so is the model it becomes.
    if (!state_->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = state_->file.errorString();
        state_->file.cancelWriting();
        return error;
    }
    return std::nullopt;
}

void ModelFileWriter::setOnWritten(std::function<void()> onWritten)
{
    state_->onWritten = std::move(onWritten);
}

void ModelFileWriter::append(QByteArray chunk)
{
    if (chunk.isEmpty() || state_->failed())
        return;
    state_->backlog += chunk.size();
    thread_.start([state = state_, chunk = std::move(chunk)] {
        const qint64 size = chunk.size();
        if (!state->dropped && !state->failed() && state->file.write(chunk) != size)
            state->fail(state->file.errorString());
        const qint64 left = state->backlog -= size;
        const bool drained = left < maximumBacklog && left + size >= maximumBacklog;
        if (!drained && !state->failed())
            return;
        // The application object outlives every writer; the writer clears the callback when
        // it goes, on the UI thread, where the callback also runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (state->onWritten)
                    state->onWritten();
            },
            Qt::QueuedConnection);
    });
}

qint64 ModelFileWriter::backlog() const
{
    return state_->backlog.load();
}

std::optional<QString> ModelFileWriter::failure() const
{
    std::lock_guard guard(state_->lock);
    return state_->failure;
}

QCoro::Task<std::optional<QString>> ModelFileWriter::commit(Check check)
{
    auto finish = [state = state_, check = std::move(check)]() -> std::optional<QString> {
        {
            std::lock_guard guard(state->lock);
            if (state->failure)
                return state->failure;
        }
        if (!state->file.flush())
            return state->file.errorString();
        // QSaveFile's temporary file has no name until it is put in place where the file system
        // allows (O_TMPFILE); its descriptor's entry in /proc reads it either way.
        if (std::optional<QString> finding =
                check(std::filesystem::path("/proc/self/fd") / std::to_string(state->file.handle())))
            return finding;
        if (!state->file.commit())
            return state->file.errorString();
        return std::nullopt;
    };
    QFuture<std::optional<QString>> committed = QtConcurrent::run(&thread_, std::move(finish));
    co_return co_await committed;
}

} // namespace vesk
