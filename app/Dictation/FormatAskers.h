#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <utility>

namespace vesk {

/// What the paste has learnt of the applications it pasted into: whether each asks for the
/// clipboard's list of forms as soon as the owner changes. Only the `capacity` applications used
/// most recently are kept, so that a long session's table stays small whatever number of
/// programs came and went; one forgotten is learnt again at its next paste.
class FormatAskers {
public:
    /// An application: its process when the server can tell, else (0, its X client).
    using Application = std::pair<std::int64_t, unsigned long>;

    static constexpr std::size_t defaultCapacity = 64;

    /// `capacity` is at least one.
    explicit FormatAskers(std::size_t capacity = defaultCapacity);

    /// Whether `application` asks; nothing when that is not known. A use of it.
    std::optional<bool> asks(const Application &application);
    /// Learns whether `application` asks, replacing what was known. A use of it.
    void learn(const Application &application, bool asks);
    /// Learns that `application` does not ask, unless something is known of it already. A use of it.
    void learnSilentUnlessKnown(const Application &application);

    std::size_t size() const { return known_.size(); }

private:
    struct Known {
        bool asks;
        std::list<Application>::iterator place;
    };

    /// Moves `known` to the front of the recent ones.
    void use(Known &known);

    std::size_t capacity_;
    /// The applications known, the one used most recently first.
    std::list<Application> recent_;
    std::map<Application, Known> known_;
};

} // namespace vesk
