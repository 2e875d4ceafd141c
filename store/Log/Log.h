#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace vesk::log {

/// A logger named "<subsystem>/<category>", for example
/// logger("com.getvesk.database", "DatabaseManager"). Every logger writes to the
/// sinks the program installed with addSink(); a program that installs none logs nothing.
std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category);

/// Adds a sink that every logger, existing and future, writes to.
void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink);

/// Writes out whatever the sinks still buffer.
void flush();

/// One message as a MemorySink keeps it.
struct Entry {
    std::string logger;   // "<subsystem>/<category>"
    spdlog::level::level_enum level;
    std::string message;
};

/// Keeps every message in memory, so that tests can read what was logged.
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Entry> entries();
    bool contains(std::string_view message);
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}

private:
    std::vector<Entry> entries_;
};

} // namespace vesk::log
