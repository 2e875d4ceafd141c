/*
 * Pairs each failure kind with its message, so the wording for a kind is kept in one place;
 * modelError alone takes its text from the caller.
 */
#include "Transcription/TranscriptionError.h"

namespace vesk {

// The message is passed on as given, with no prefix, even when empty.
TranscriptionError TranscriptionError::modelError(std::string message)
{
    return {Kind::modelError, std::move(message)};
}

TranscriptionError TranscriptionError::notReady()
{
    return {Kind::notReady, "Whisper model is not loaded yet."};
}

TranscriptionError TranscriptionError::audioReadFailed()
{
    return {Kind::audioReadFailed, "Failed to read audio file."};
}

TranscriptionError TranscriptionError::aborted()
{
    return {Kind::aborted, "Transcription cancelled."};
}

TranscriptionError TranscriptionError::recognitionFailed()
{
    return {Kind::recognitionFailed, "Speech recognition failed."};
}

} // namespace vesk
