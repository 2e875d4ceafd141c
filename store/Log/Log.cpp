/*
 * Routes every logger through one process-wide distributing sink, so that sinks added or removed
 * later also take effect for loggers created earlier. MemorySink keeps copies of the messages
 * behind the lock it inherits from base_sink.
 */
#include "Log/Log.h"

#include <spdlog/sinks/dist_sink.h>

namespace vesk::log {
namespace {

std::shared_ptr<spdlog::sinks::dist_sink_mt> sharedSinks()
{
    static const auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sinks;
}

} // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category)
{
    auto result = std::make_shared<spdlog::logger>(std::string(subsystem) + "/" + std::string(category),
                                                   sharedSinks());
    // spdlog loggers start at level info; without this line debug messages would be dropped before
    // they reach a sink.
    result->set_level(spdlog::level::debug);
    return result;
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    sharedSinks()->add_sink(std::move(sink));
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink)
{
    sharedSinks()->remove_sink(sink);
}

void flush()
{
    sharedSinks()->flush();
}

std::vector<Entry> MemorySink::entries()
{
    std::lock_guard lock(mutex_);
    return entries_;
}

bool MemorySink::contains(std::string_view message)
{
    std::lock_guard lock(mutex_);
    for (const auto &entry : entries_) {
        if (entry.message == message)
            return true;
    }
    return false;
}

void MemorySink::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void MemorySink::sink_it_(const spdlog::details::log_msg &msg)
{
    // base_sink already holds mutex_ during this call, so it must not be locked again here. The
    // message only views its texts, hence the copies.
    entries_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                        std::string(msg.payload.begin(), msg.payload.end())});
}

} // namespace vesk::log
