/*
 * Registers a patterned standard error sink, then a journal sink if the journal's socket is
 * present.
 */
#include "Core/AppLogging.h"

#include <filesystem>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/systemd_sink.h>

#include "Log/Log.h"

namespace vesk {

void installAppLogSinks()
{
    auto stderrSink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    stderrSink->set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%n] %v");
    log::addSink(stderrSink);

    // With the error code, a failed lookup means no journal instead of an exception.
    std::error_code error;
    if (std::filesystem::exists("/run/systemd/journal/socket", error))
        log::addSink(std::make_shared<spdlog::sinks::systemd_sink_mt>("vesk"));
}

} // namespace vesk
