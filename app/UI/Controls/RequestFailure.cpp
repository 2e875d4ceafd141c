/*
 * Awaits the request and turns a std::exception into its UTF-8 message; other exceptions pass to
 * the awaiter.
 */
#include "UI/Controls/RequestFailure.h"

#include <exception>

namespace vesk {

QCoro::Task<std::optional<QString>> requestFailure(QCoro::Task<> request)
{
    try {
        co_await std::move(request);
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

} // namespace vesk
