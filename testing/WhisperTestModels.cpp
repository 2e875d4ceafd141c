#include "testing/WhisperTestModels.h"

#include <cmath>
#include <cstdint>
#include <iterator>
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
    void tensor(const std::string &name, const std::vector<std::int32_t> &dims, bool f16, Fill fill)
    {
        std::size_t count = 1;
        for (std::int32_t dim : dims)
            count *= std::size_t(dim);
        std::vector<float> values(count, fill == Fill::ones ? 1.0f : 0.0f);
        if (fill == Fill::random)
            for (float &value : values)
                value = noise_(random_);
        tensor(name, dims, f16, values);
    }

    /// One tensor with the given values, as many as its dimensions make.
    void tensor(const std::string &name, const std::vector<std::int32_t> &dims, bool f16,
                const std::vector<float> &values)
    {
        int32(std::int32_t(dims.size()));
        int32(std::int32_t(name.size()));
        int32(f16 ? 1 : 0);
        for (std::int32_t dim : dims)
            int32(dim);
        bytes(name.data(), name.size());
        const std::size_t count = values.size();
        if (f16) {
            std::vector<ggml_fp16_t> halves(count);
            ggml_fp32_to_fp16_row(values.data(), halves.data(), std::int64_t(count));
            bytes(halves.data(), halves.size() * sizeof(ggml_fp16_t));
        } else {
            bytes(values.data(), values.size() * sizeof(float));
        }
    }

    /// One transformer block; its layer norms are the identity, its other weights `fill`.
    void block(const std::string &prefix, int width, bool crossAttention, Fill fill)
    {
        const auto norm = [&](const std::string &name) {
            tensor(prefix + name + ".weight", {width}, false, Fill::ones);
            tensor(prefix + name + ".bias", {width}, false, Fill::zeros);
        };
        const auto attention = [&](const std::string &name) {
            norm(name + "_ln");
            for (const char *part : {"query", "key", "value", "out"}) {
                tensor(prefix + name + "." + part + ".weight", {width, width}, true, fill);
                if (std::string(part) != "key")
                    tensor(prefix + name + "." + part + ".bias", {width}, false, fill);
            }
        };
        norm("mlp_ln");
        tensor(prefix + "mlp.0.weight", {width, 4 * width}, true, fill);
        tensor(prefix + "mlp.0.bias", {4 * width}, false, fill);
        tensor(prefix + "mlp.2.weight", {4 * width, width}, true, fill);
        tensor(prefix + "mlp.2.bias", {width}, false, fill);
        attention("attn");
        if (crossAttention)
            attention("cross_attn");
    }

    /// Every tensor of a model of this shape, in the library's order: layer norms the identity,
    /// the rest `fill`, the decoder's token embedding `tokenEmbedding` when given.
    void weights(int width, int layers, int vocab, Fill fill, const std::vector<float> *tokenEmbedding = nullptr)
    {
        tensor("encoder.positional_embedding", {width, 1500}, false, fill);
        tensor("encoder.conv1.weight", {3, 80, width}, true, fill);
        tensor("encoder.conv1.bias", {1, width}, false, fill);
        tensor("encoder.conv2.weight", {3, width, width}, true, fill);
        tensor("encoder.conv2.bias", {1, width}, false, fill);
        tensor("encoder.ln_post.weight", {width}, false, Fill::ones);
        tensor("encoder.ln_post.bias", {width}, false, Fill::zeros);
        for (int i = 0; i < layers; ++i)
            block("encoder.blocks." + std::to_string(i) + ".", width, false, fill);
        tensor("decoder.positional_embedding", {width, 448}, false, fill);
        if (tokenEmbedding)
            tensor("decoder.token_embedding.weight", {width, vocab}, true, *tokenEmbedding);
        else
            tensor("decoder.token_embedding.weight", {width, vocab}, true, fill);
        tensor("decoder.ln.weight", {width}, false, Fill::ones);
        tensor("decoder.ln.bias", {width}, false, Fill::zeros);
        for (int i = 0; i < layers; ++i)
            block("decoder.blocks." + std::to_string(i) + ".", width, true, fill);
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
    writer.weights(width, layers, vocab, ModelWriter::Fill::random);
}

void writeChunkSegmentWhisperModel(const std::filesystem::path &file)
{
    constexpr int width = 64;
    constexpr int vocab = 51865;
    // The library's special tokens in a multilingual vocabulary of this size.
    constexpr int endOfText = 50257;
    constexpr int transcribe = 50359;
    constexpr int timeZero = 50364;  // <|0.00|>; each next one 20 ms later
    constexpr int time29 = timeZero + 29 * 50;
    // Every block adds nothing and the positions are zero, so the decoder's next token depends
    // on its last one alone: the final layer norm scales that token's embedding to length 8 (its
    // entries sum to 0) and the logits are its products with every embedding. Each token of
    // the answer has one component along the direction of the token before it and one along
    // a direction of its own that the next token lies along, twice as far or more, so that the
    // next token beats the last one itself, the one before and every other token (zero) by 20
    // or more: <|transcribe|> → <|0.00|> → chunkSegmentToken → <|29.00|> → <|endoftext|>.
    // Direction k is (+1, −1) on entries 2k and 2k + 1.
    const struct {
        int token;
        double toPrevious, toNext;  ///< along directions k and k + 1
    } chain[] = {{transcribe, 0, 1}, {timeZero, 4, 4}, {chunkSegmentToken, 4, 4}, {time29, 16, 16}, {endOfText, 64, 0}};
    std::vector<float> embedding(std::size_t(width) * vocab, 0.0f);
    for (std::size_t k = 0; k < std::size(chain); ++k) {
        float *row = embedding.data() + std::size_t(chain[k].token) * width;
        const auto along = [&](std::size_t direction, double length) {
            row[2 * direction] += float(length / std::sqrt(2.0));
            row[2 * direction + 1] -= float(length / std::sqrt(2.0));
        };
        along(k, chain[k].toPrevious);
        along(k + 1, chain[k].toNext);
    }
    ModelWriter writer(file);
    writer.header({vocab, width, 1, 1, width, 1, 1}, 0);
    writer.weights(width, 1, vocab, ModelWriter::Fill::zeros, &embedding);
}

} // namespace vesk::testing
