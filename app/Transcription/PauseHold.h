#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

#include "Transcription/FileTranscriber.h"

namespace vesk {

/// How often a held job looks at its pause and cancel checks again.
inline constexpr std::chrono::milliseconds pauseCheckInterval{100};

/// Holds the calling worker thread while `shouldPause` is true and returns once it is false.
/// A cancel request ends the hold: the result is true as soon as `shouldAbort` is true, before
/// or during the hold, and the caller then stops with TranscriptionError::aborted(). For the
/// engines' own threads, for example inside the recogniser's abort callback, where holding the
/// thread holds the recognition at the point it has reached. An empty check counts as false.
bool holdWhilePaused(const JobCheck &shouldPause, const JobCheck &shouldAbort,
                     std::chrono::milliseconds interval = pauseCheckInterval);

/// The same for an engine whose steps run on the UI thread between its waits: it waits on a
/// timer, so the UI thread stays free while the job is held.
QCoro::Task<bool> waitWhilePaused(JobCheck shouldPause, JobCheck shouldAbort,
                                  std::chrono::milliseconds interval = pauseCheckInterval);

} // namespace vesk
