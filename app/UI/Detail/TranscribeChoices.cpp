/*
 * Takes one snapshot of what the local model manager and the account allow at this moment, as a
 * value that can be compared with a later snapshot to notice a change.
 */
#include "UI/Detail/TranscribeChoices.h"

#include "Cloud/AuthManager.h"

namespace vesk {

TranscribeChoices TranscribeChoices::current(const WhisperTranscriber &whisper, const AuthManager &auth)
{
    // Both hints are filled in whatever the flags say; a reader picks one only while its flag is
    // false.
    return {
        .languages = whisper.languagesForPicker(),
        .canLocalTranscribe = whisper.isDownloaded(whisper.selectedModelID()),
        .localDisabledHint = QStringLiteral("Download a Whisper model in the Models tab"),
        .canCloudTranscribe = auth.isAuthenticated(),
        .cloudDisabledHint = QStringLiteral("Sign in to transcribe in the cloud"),
        .cloudBalance = auth.fileBalance(),
    };
}

} // namespace vesk
