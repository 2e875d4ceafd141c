#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "Models/Transcript.h"
#include "Transcription/TranscriptionJob.h"
#include "Transcription/TranscriptionStage.h"

namespace vesk {

/// Takes one progress report. Callable from any thread; it only posts the report and returns.
using StageCallback = std::function<void(TranscriptionStage)>;
/// A yes/no question about the job (cancel requested? pause requested?). Callable from any
/// thread, as often as the engine likes; it returns at once.
using JobCheck = std::function<bool()>;

/// A transcription engine: the local one or the cloud one, as the queue sees them.
///
/// run() transcribes `job.sourceURL` in `job.language` for the library item `job.id`. The
/// operation starts on the UI thread, frees it while it waits, and ends there. Every engine:
/// - calls `shouldAbort` before any work and again at each of its checkpoints, and the last
///   time right before it saves; once it returns true the engine stops and throws
///   TranscriptionError::aborted(), and saves nothing. The one exception is a result that the
///   cloud service has already delivered (and charged for): the cloud engine saves it when its
///   item still exists;
/// - reports its phases through `onStage`, each from 0 to 1; it may keep the callback and call
///   it from its own threads, also after run() has ended (such late reports are dropped);
/// - while `shouldPause` returns true, holds its work where it is and carries on from the same
///   point when it turns false, still answering a cancel request meanwhile (PauseHold.h);
///   pausing never fails a job;
/// - on success saves the transcript for `job.id` through MediaRepository::saveTranscript and
///   only then returns it; the queue does not save it again;
/// - throws any other failure as an exception whose what() is the text the item shows. A
///   failure is never thrown as aborted(): that is kept for a cancel request.
class FileTranscriber {
public:
    virtual ~FileTranscriber() = default;

    virtual QCoro::Task<Transcript> run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                        JobCheck shouldPause) = 0;
};

} // namespace vesk
