#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

/// Reads the layout of a whisper.cpp model file, without loading it, before the library sees
/// it: the library trusts its files and ends the process (or reads and writes out of bounds)
/// on some damaged ones, and a model file can come from any server the user names. Checks the
/// magic; the hyperparameters against the shapes of the published Whisper models (vocabulary
/// 51,864 to 51,866 tokens, 1,500 audio and 448 text positions, widths up to 1,280 shared by
/// encoder and decoder and divisible by the heads, up to 32 layers, 80 or 128 mel bands); the
/// weight type against those whisper.cpp's own converter and quantiser write (F32, F16, Q4_0,
/// Q4_1, Q5_0, Q5_1, Q8_0, Q2_K to Q6_K) at a known quantisation version; the mel filters and
/// the vocabulary against their sizes; and that every tensor record (up to four dimensions,
/// a name met once, the file's weight type, F16 or F32) and its data lie wholly inside the
/// file, which ends exactly after the last one.
///
/// Gives what is wrong with the file, or nothing when the library can be given it.
std::optional<std::string> whisperModelFileFault(const std::filesystem::path &file);

} // namespace vesk
