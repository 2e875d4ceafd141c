#pragma once

#include <cstddef>
#include <functional>

namespace vesk {

/// Calls a checkpoint once per `every` steps of a loop whose steps are too small to pause at
/// each: a long pass over thousands of items can then be held in the middle. An empty
/// checkpoint is never called.
class EverySoOften {
public:
    EverySoOften(const std::function<void()> &checkpoint, std::size_t every) : checkpoint_(checkpoint), every_(every)
    {
    }
    void step()
    {
        if (checkpoint_ && ++steps_ % every_ == 0)
            checkpoint_();
    }

private:
    const std::function<void()> &checkpoint_;
    std::size_t every_;
    std::size_t steps_ = 0;
};

} // namespace vesk
