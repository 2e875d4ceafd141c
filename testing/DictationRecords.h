#pragma once

#include <optional>
#include <string>

#include "Database/MediaRepository.h"

namespace vesk::testing {

/// A dictation as the dictation store leaves it in the library: an item of kind dictation
/// for the target application, with its transcript. Returns its id.
inline Uuid addDictation(MediaRepository &repository, const std::string &bundleId,
                         const std::optional<std::string> &appName, const std::string &text,
                         const std::string &language = "en", double createdAt = secondsSince1970(now()))
{
    MediaItemRecord item;
    const Uuid id = Uuid::random();
    item.id = id.lowercase();
    item.kind = MediaKind::dictation;
    item.createdAt = createdAt;
    item.audioRelPath = "dictations/" + id.uppercase() + "/audio.wav";
    item.targetBundleId = bundleId;
    item.targetAppName = appName;
    repository.insertMediaItem(item);
    DictationTranscript transcript;
    transcript.id = id;
    transcript.createdAt = fromSecondsSince1970(createdAt);
    transcript.text = text;
    transcript.language = language;
    repository.saveDictationTranscript(transcript, id);
    return id;
}

} // namespace vesk::testing
