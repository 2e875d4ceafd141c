#pragma once

#include <filesystem>

namespace vesk::testing {

/// Model files for whisper.cpp made by the tests themselves, since no real model can be had
/// here. Neither recognises speech.

/// A model with its header, mel filters and a full English vocabulary but no weights: the
/// library loads it ("assuming empty model for testing") and recognises nothing, quickly.
/// Its tokens are padded so that the file is larger than 1,000,000 bytes and counts as
/// downloaded.
void writeEmptyWhisperModel(const std::filesystem::path &file);

/// A model of the smallest real multilingual shape (4 layers, width 384) with every tensor
/// present and filled with small pseudo-random values, so that the encoder and decoder do
/// their full work. About 78 MB. For timing, progress and abort.
void writeRandomWhisperModel(const std::filesystem::path &file);

/// The token writeChunkSegmentWhisperModel() writes as its text: "[token 1000]".
inline constexpr int chunkSegmentToken = 1000;

/// A multilingual model of the smallest shape (one layer, width 64) whose decoder, whatever it
/// hears and in any language, answers every 30 s chunk with one segment from the chunk's start
/// to 29 s on, of the one token chunkSegmentToken; the library then goes on with the next
/// chunk 30 s on, however little audio is left. About 8 MB; its passes are quick.
void writeChunkSegmentWhisperModel(const std::filesystem::path &file);

} // namespace vesk::testing
