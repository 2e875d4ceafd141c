/*
 * Starts one coroutine per file and turns an exception thrown by the import into a log entry and a
 * kept failure. Success leaves no trace here. The coroutines and the dismissal share one failure
 * list and announce every change to it.
 */
#include "UI/Imports/ImportSession.h"

#include <QPointer>

#include "Imports/ImportService.h"
#include "Imports/ImportsManager.h"
#include "Log/Log.h"

namespace vesk {

ImportSession::ImportSession(ImportService &service, ImportsManager &imports, QObject *parent)
    : QObject(parent)
    , service_(service)
    , imports_(imports)
    , log_(log::logger("com.getvesk.import", "ImportSession"))
{
}

void ImportSession::importFiles(const std::vector<std::filesystem::path> &files)
{
    // QCoro tasks start at once and run on when the returned task is dropped, so no import waits
    // for the one before it.
    for (const std::filesystem::path &file : files)
        importFile(file);
}

// The path is taken by value, so the coroutine keeps its own copy after the caller's list is gone.
QCoro::Task<> ImportSession::importFile(std::filesystem::path file)
{
    QPointer<ImportSession> self(this);
    QString message;
    try {
        co_await service_.importFile(file, imports_.importsFolder());
        co_return;
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what());
    }
    log_->error("import failed: {}: {}", file.string(), message.toStdString());
    if (!self)
        co_return;
    failures_.append({QString::fromStdString(file.filename().string()), message});
    emit failuresChanged();
}

void ImportSession::dismissFailures()
{
    if (failures_.isEmpty())
        return;
    failures_.clear();
    emit failuresChanged();
}

} // namespace vesk
