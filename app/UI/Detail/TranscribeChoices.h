#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "Cloud/AccountStatus.h"
#include "Transcription/WhisperTranscriber.h"

namespace vesk {

class AuthManager;

/// What the transcription dialog offers for one item: the languages, which engine can run and
/// why not, and the cloud time left. The recordings and imports pages offer the same.
struct TranscribeChoices {
    std::vector<WhisperTranscriber::Language> languages;
    /// The selected local model's file is on disk.
    bool canLocalTranscribe = false;
    QString localDisabledHint;
    /// Someone is signed in.
    bool canCloudTranscribe = false;
    QString cloudDisabledHint;
    /// The account's file transcription balance as last fetched; none before the first fetch.
    std::optional<KindBalance> cloudBalance;

    /// The choices as the model manager and the account stand now.
    static TranscribeChoices current(const WhisperTranscriber &whisper, const AuthManager &auth);

    friend bool operator==(const TranscribeChoices &, const TranscribeChoices &) = default;
};

} // namespace vesk
