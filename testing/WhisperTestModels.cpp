#include "testing/WhisperTestModels.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <ggml.h>

namespace vesk::testing {

namespace {

class ModelWriter {
public:
    explicit ModelWriter(const std::filesystem::path &file) : out_(file, std::ios::binary | std::ios::trunc)
    {
        if (!out_)
            throw std::runtime_error("cannot write " + file.string());
    }

    void int32(std::int32_t value) { out_.write(reinterpret_cast<const char *>(&value), sizeof value); }
    void bytes(const void *data, std::size_t size) { out_.write(static_cast<const char *>(data), std::streamsize(size)); }

    struct Shape {
        int vocab, audioState, audioHeads, audioLayers, textState, textHeads, textLayers;
    };

    /// Magic, hyperparameters, mel filters (constant) and the vocabulary: 256 single bytes,
    /// then dummy tokens of `tokenLength` characters.
    void header(const Shape &shape, std::size_t tokenLength)
    {
        int32(0x67676d6c);
        for (int value : {shape.vocab, 1500, shape.audioState, shape.audioHeads, shape.audioLayers, 448,
                          shape.textState, shape.textHeads, shape.textLayers, 80, /* ftype F16 */ 1})
            int32(value);
        int32(80);
        int32(201);
        const std::vector<float> filters(80 * 201, 0.01f);
        bytes(filters.data(), filters.size() * sizeof(float));
        int32(shape.vocab);
        for (int token = 0; token < shape.vocab; ++token) {
            std::string text;
            if (token < 256)
                text = std::string(1, char(token));
            else
                text = "[token " + std::to_string(token) + "]";
            if (token >= 256 && text.size() < tokenLength)
                text.resize(tokenLength, '_');
            int32(std::int32_t(text.size()));
            bytes(text.data(), text.size());
        }
    }

    enum class Fill { random, ones, zeros };

    /// One tensor: dimensions in ggml order (fastest first); F16 for matrices, F32 otherwise.
    void tensor(const std::string &name, std::vector<std::int32_t> dims, bool f16, Fill fill)
    {
        int32(std::int32_t(dims.size()));
        int32(std::int32_t(name.size()));
        int32(f16 ? 1 : 0);
        std::size_t count = 1;
        for (std::int32_t dim : dims) {
            int32(dim);
            count *= std::size_t(dim);
        }
        bytes(name.data(), name.size());
        std::vector<float> values(count, fill == Fill::ones ? 1.0f : 0.0f);
        if (fill == Fill::random)
            for (float &value : values)
                value = noise_(random_);
        if (f16) {
            std::vector<ggml_fp16_t> halves(count);
            ggml_fp32_to_fp16_row(values.data(), halves.data(), std::int64_t(count));
            bytes(halves.data(), halves.size() * sizeof(ggml_fp16_t));
        } else {
            bytes(values.data(), values.size() * sizeof(float));
        }
    }

    void block(const std::string &prefix, int width, bool crossAttention)
    {
        const auto norm = [&](const std::string &name) {
            tensor(prefix + name + ".weight", {width}, false, Fill::ones);
            tensor(prefix + name + ".bias", {width}, false, Fill::zeros);
        };
        const auto attention = [&](const std::string &name) {
            norm(name + "_ln");
            for (const char *part : {"query", "key", "value", "out"}) {
                tensor(prefix + name + "." + part + ".weight", {width, width}, true, Fill::random);
                if (std::string(part) != "key")
                    tensor(prefix + name + "." + part + ".bias", {width}, false, Fill::random);
            }
        };
        norm("mlp_ln");
        tensor(prefix + "mlp.0.weight", {width, 4 * width}, true, Fill::random);
        tensor(prefix + "mlp.0.bias", {4 * width}, false, Fill::random);
        tensor(prefix + "mlp.2.weight", {4 * width, width}, true, Fill::random);
        tensor(prefix + "mlp.2.bias", {width}, false, Fill::random);
        attention("attn");
        if (crossAttention)
            attention("cross_attn");
    }

private:
    std::ofstream out_;
    std::mt19937 random_{20251217};
    std::normal_distribution<float> noise_{0.0f, 0.02f};
};

} // namespace

void writeEmptyWhisperModel(const std::filesystem::path &file)
{
    ModelWriter writer(file);
    // Fewer tokens make the library fail on its special tokens; the length pads the file.
    writer.header({51864, 64, 1, 1, 64, 1, 1}, 20);
}

void writeRandomWhisperModel(const std::filesystem::path &file)
{
    constexpr int width = 384;
    constexpr int layers = 4;
    constexpr int vocab = 51865;  // 51865 and more: multilingual
    ModelWriter writer(file);
    writer.header({vocab, width, 6, layers, width, 6, layers}, 0);
    using Fill = ModelWriter::Fill;
    writer.tensor("encoder.positional_embedding", {width, 1500}, false, Fill::random);
    writer.tensor("encoder.conv1.weight", {3, 80, width}, true, Fill::random);
    writer.tensor("encoder.conv1.bias", {1, width}, false, Fill::random);
    writer.tensor("encoder.conv2.weight", {3, width, width}, true, Fill::random);
    writer.tensor("encoder.conv2.bias", {1, width}, false, Fill::random);
    writer.tensor("encoder.ln_post.weight", {width}, false, Fill::ones);
    writer.tensor("encoder.ln_post.bias", {width}, false, Fill::zeros);
    for (int i = 0; i < layers; ++i)
        writer.block("encoder.blocks." + std::to_string(i) + ".", width, false);
    writer.tensor("decoder.positional_embedding", {width, 448}, false, Fill::random);
    writer.tensor("decoder.token_embedding.weight", {width, vocab}, true, Fill::random);
    writer.tensor("decoder.ln.weight", {width}, false, Fill::ones);
    writer.tensor("decoder.ln.bias", {width}, false, Fill::zeros);
    for (int i = 0; i < layers; ++i)
        writer.block("decoder.blocks." + std::to_string(i) + ".", width, true);
}

} // namespace vesk::testing
