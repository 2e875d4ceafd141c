#pragma once

#include "Dictation/FrontmostApplication.h"

namespace vesk {

/// Answers with whatever the test put into `frontmost`.
class FakeFrontmostApplicationSource final : public FrontmostApplicationSource {
public:
    std::optional<FrontmostApplication> frontmost;

    std::optional<FrontmostApplication> frontmostApplication() override { return frontmost; }
};

} // namespace vesk
