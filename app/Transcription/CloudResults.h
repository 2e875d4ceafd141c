#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

/// The result of a finished batch transcription job, in the shape the cloud service returns
/// it under "result". Times are seconds.
struct DeepgramResponse {
    struct Metadata {
        double duration = 0;
    };
    struct Utterance {
        std::int64_t speaker = 0;
        double start = 0;
        double end = 0;
        std::string transcript;
        std::optional<std::int64_t> channel;
    };
    struct Results {
        struct Sentence {
            std::string text;
            double start = 0;
            double end = 0;
        };
        struct Paragraph {
            std::vector<Sentence> sentences;
            std::optional<std::int64_t> speaker;
            double start = 0;
            double end = 0;
            std::optional<std::string> sentiment;
        };
        /// The service nests the paragraph list in an object of the same name.
        struct ParagraphsWrapper {
            std::vector<Paragraph> paragraphs;
        };
        struct Alternative {
            std::string transcript;
            std::optional<ParagraphsWrapper> paragraphs;
        };
        struct Channel {
            std::vector<Alternative> alternatives;
        };
        std::vector<Channel> channels;
        std::optional<std::vector<Utterance>> utterances;
    };

    Metadata metadata;
    Results results;

    /// Strict: a required key that is missing, null or of another type, or an "integer" that
    /// is not whole, throws DecodingError (Models/JsonFields.h); unknown keys are ignored.
    static DeepgramResponse decode(const nlohmann::json &json);
    /// One element of a paragraph list, of a paragraph's sentence list and of the utterance
    /// list, as decode() reads them.
    static Results::Paragraph decodeParagraph(const nlohmann::json &json);
    static Results::Sentence decodeSentence(const nlohmann::json &json);
    static Utterance decodeUtterance(const nlohmann::json &json);
};

/// One text frame of the live transcription stream.
struct DeepgramStreamMessage {
    struct Alternative {
        std::string transcript;
    };
    struct Channel {
        std::vector<Alternative> alternatives;
    };

    bool isFinal = false;
    std::optional<Channel> channel;

    /// Strict like DeepgramResponse::decode; a frame without "is_final" does not decode.
    static DeepgramStreamMessage decode(const nlohmann::json &json);
};

/// The answer to a job submission. Its keys are matched after turning snake case into camel
/// case, so "job_id" and "jobId" both fill `jobId`.
struct JobResponse {
    std::string jobId;

    static JobResponse decode(const nlohmann::json &json);
};

} // namespace vesk
