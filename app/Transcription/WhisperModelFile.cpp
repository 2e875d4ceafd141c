#include "Transcription/WhisperModelFile.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>

#include <ggml.h>

namespace vesk {

namespace {

/// The hyperparameters in the order the file holds them.
struct Hyperparameters {
    std::int32_t vocab, audioContext, audioState, audioHeads, audioLayers, textContext, textState, textHeads,
        textLayers, mels, ftype;
};

/// Reads the file front to back and knows how much of it is left; a read past the end is a
/// file cut short.
class Reader {
    static constexpr std::uint64_t shortSkip = 64 * 1024;

public:
    explicit Reader(const std::filesystem::path &file) : in_(file, std::ios::binary)
    {
        std::error_code error;
        size_ = std::filesystem::file_size(file, error);
        if (error)
            in_.setstate(std::ios::failbit);
    }

    bool open() const { return bool(in_); }
    std::uint64_t left() const { return size_ - position_; }

    bool int32(std::int32_t &value)
    {
        if (left() < sizeof value || !in_.read(reinterpret_cast<char *>(&value), sizeof value))
            return false;
        position_ += sizeof value;
        return true;
    }

    bool skip(std::uint64_t bytes)
    {
        if (bytes > left())
            return false;
        // A short stretch (a vocabulary entry) is read through the buffer: a seek would cost a
        // system call and the buffer for each of the model's fifty thousand tokens.
        if (bytes <= shortSkip) {
            if (!in_.ignore(std::streamsize(bytes)) || std::uint64_t(in_.gcount()) != bytes)
                return false;
        } else if (!in_.seekg(std::streamoff(bytes), std::ios::cur)) {
            return false;
        }
        position_ += bytes;
        return true;
    }

    bool text(std::int32_t length, std::string &value)
    {
        if (length < 0 || std::uint64_t(length) > left())
            return false;
        value.resize(std::size_t(length));
        if (!in_.read(value.data(), length))
            return false;
        position_ += std::uint64_t(length);
        return true;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

bool within(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

/// The published models: tiny to large (widths 384 to 1,280, 4 to 32 layers), English-only
/// (51,864 tokens), multilingual (51,865) and large-v3 (51,866, 128 mel bands). The smallest
/// width and one layer are allowed for models made for tests.
std::optional<std::string> hyperparameterFault(const Hyperparameters &h)
{
    if (!within(h.vocab, 51864, 51866))
        return "vocabulary of " + std::to_string(h.vocab) + " tokens";
    if (h.audioContext != 1500 || h.textContext != 448)
        return "context lengths " + std::to_string(h.audioContext) + " and " + std::to_string(h.textContext);
    if (!within(h.audioState, 1, 1280) || h.textState != h.audioState)
        return "widths " + std::to_string(h.audioState) + " and " + std::to_string(h.textState);
    if (!within(h.audioHeads, 1, 20) || !within(h.textHeads, 1, 20) || h.audioState % h.audioHeads != 0
        || h.textState % h.textHeads != 0)
        return "attention heads " + std::to_string(h.audioHeads) + " and " + std::to_string(h.textHeads);
    if (!within(h.audioLayers, 1, 32) || !within(h.textLayers, 1, 32))
        return "layers " + std::to_string(h.audioLayers) + " and " + std::to_string(h.textLayers);
    if (h.mels != 80 && h.mels != 128)
        return std::to_string(h.mels) + " mel bands";
    return std::nullopt;
}

/// The weight type of a file type whisper.cpp's converter or quantiser writes; none for any
/// other (the library aborts on some of them).
std::optional<ggml_type> weightType(std::int32_t ftype)
{
    if (ftype < 0 || ftype / GGML_QNT_VERSION_FACTOR > GGML_QNT_VERSION)
        return std::nullopt;
    static constexpr std::array written{GGML_FTYPE_ALL_F32,    GGML_FTYPE_MOSTLY_F16,  GGML_FTYPE_MOSTLY_Q4_0,
                                        GGML_FTYPE_MOSTLY_Q4_1, GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1,
                                        GGML_FTYPE_MOSTLY_Q8_0, GGML_FTYPE_MOSTLY_Q2_K, GGML_FTYPE_MOSTLY_Q3_K,
                                        GGML_FTYPE_MOSTLY_Q4_K, GGML_FTYPE_MOSTLY_Q5_K, GGML_FTYPE_MOSTLY_Q6_K};
    const std::int32_t base = ftype % GGML_QNT_VERSION_FACTOR;
    for (const ggml_ftype known : written)
        if (base == known)
            return ggml_ftype_to_ggml_type(known);
    return std::nullopt;
}

/// One tensor record: its header, its name and its data, all inside the file.
std::optional<std::string> tensorFault(Reader &in, ggml_type weights, std::set<std::string> &names)
{
    std::int32_t dimensions = 0, nameLength = 0, type = 0;
    if (!in.int32(dimensions) || !in.int32(nameLength) || !in.int32(type))
        return "cut short in a tensor's header";
    if (!within(dimensions, 1, 4))
        return "a tensor of " + std::to_string(dimensions) + " dimensions";
    if (type != GGML_TYPE_F32 && type != GGML_TYPE_F16 && type != weights)
        return "a tensor of type " + std::to_string(type);
    std::int64_t elements = 1;
    std::array<std::int32_t, 4> sizes{1, 1, 1, 1};
    for (int i = 0; i < dimensions; ++i) {
        if (!in.int32(sizes[i]))
            return "cut short in a tensor's header";
        elements *= sizes[i];
        // The library counts a tensor's elements in an int.
        if (sizes[i] < 1 || elements > std::numeric_limits<std::int32_t>::max())
            return "a tensor of impossible size";
    }
    if (sizes[0] % ggml_blck_size(ggml_type(type)) != 0)
        return "a tensor whose rows do not fill their blocks";
    std::string name;
    if (!within(nameLength, 1, 256) || !in.text(nameLength, name))
        return "a tensor name of " + std::to_string(nameLength) + " bytes";
    if (!names.insert(name).second)
        return "the tensor " + name + " twice";
    const std::uint64_t bytes =
        std::uint64_t(elements) / std::uint64_t(ggml_blck_size(ggml_type(type))) * ggml_type_size(ggml_type(type));
    if (!in.skip(bytes))
        return "cut short in the data of " + name;
    return std::nullopt;
}

} // namespace

std::optional<std::string> whisperModelFileFault(const std::filesystem::path &file)
{
    Reader in(file);
    if (!in.open())
        return "cannot be read";
    std::int32_t magic = 0;
    if (!in.int32(magic) || std::uint32_t(magic) != GGML_FILE_MAGIC)
        return "not a whisper.cpp model (wrong magic)";

    Hyperparameters h{};
    for (std::int32_t *field : {&h.vocab, &h.audioContext, &h.audioState, &h.audioHeads, &h.audioLayers,
                                &h.textContext, &h.textState, &h.textHeads, &h.textLayers, &h.mels, &h.ftype})
        if (!in.int32(*field))
            return "cut short in its hyperparameters";
    if (auto fault = hyperparameterFault(h))
        return "hyperparameters out of range: " + *fault;
    const std::optional<ggml_type> weights = weightType(h.ftype);
    if (!weights)
        return "weight type " + std::to_string(h.ftype) + " is not one this version loads";

    // The mel filters: one row per band over the 201 frequencies of a 400-sample transform.
    std::int32_t filterBands = 0, filterBins = 0;
    if (!in.int32(filterBands) || !in.int32(filterBins))
        return "cut short in its mel filters";
    if (filterBands != h.mels || filterBins != 201)
        return "mel filters of " + std::to_string(filterBands) + " by " + std::to_string(filterBins);
    if (!in.skip(std::uint64_t(filterBands) * std::uint64_t(filterBins) * sizeof(float)))
        return "cut short in its mel filters";

    std::int32_t tokens = 0;
    if (!in.int32(tokens))
        return "cut short in its vocabulary";
    if (!within(tokens, 1, h.vocab))
        return "a vocabulary of " + std::to_string(tokens) + " entries";
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!in.int32(length) || !within(length, 0, 1024) || !in.skip(std::uint64_t(length)))
            return "cut short or damaged in its vocabulary";
    }

    std::set<std::string> names;
    while (in.left() > 0)
        if (auto fault = tensorFault(in, *weights, names))
            return fault;
    return std::nullopt;
}

} // namespace vesk
