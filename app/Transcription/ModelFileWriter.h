#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

namespace vesk {

/// Writes one downloaded model file away from the UI thread: the chunks go, in the order given,
/// to a temporary file beside the model's file on a thread of the writer's own, and commit()
/// puts that file in place once it is complete and has passed its check. A writer dropped
/// without a commit() that put its file in place leaves the model's file as it was and removes
/// its temporary file. Made, fed and dropped on the UI thread.
class ModelFileWriter {
public:
    /// Looks at the complete file, given as a path that reads it, before it replaces anything:
    /// gives what is wrong with it, or nothing when it may go in place.
    using Check = std::function<std::optional<QString>(const std::filesystem::path &)>;

    /// How many bytes may wait for the disk: the download reads no more while this many wait.
    static constexpr qint64 maximumBacklog = 8 * 1024 * 1024;

    explicit ModelFileWriter(const std::filesystem::path &destination);
    /// Waits for a write under way; the chunks still waiting are dropped.
    ~ModelFileWriter();
    ModelFileWriter(const ModelFileWriter &) = delete;
    ModelFileWriter &operator=(const ModelFileWriter &) = delete;

    /// Creates the temporary file; gives the failure's description.
    std::optional<QString> open();
    /// Calls `onWritten` on the UI thread (never after the writer is gone) when the backlog has
    /// fallen below maximumBacklog or a write has failed.
    void setOnWritten(std::function<void()> onWritten);
    /// Queues a chunk; ignored after a failure.
    void append(QByteArray chunk);
    /// Bytes queued and not yet written.
    qint64 backlog() const;
    /// The description of the first write failure, once there is one.
    std::optional<QString> failure() const;
    /// After the last chunk: waits for the writes, runs `check` on the complete file on the
    /// writer's thread and puts the file in place when it passes. Gives the description of the
    /// first failure or the check's finding, or nothing when the file is in place.
    QCoro::Task<std::optional<QString>> commit(Check check);

private:
    struct State;

    std::shared_ptr<State> state_;
    QThreadPool thread_;
};

} // namespace vesk
