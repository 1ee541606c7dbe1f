#pragma once
// Named console loggers of the station. Every line reads
//   <LEVEL padded to 8><logger name>: \t<message>
// coloured by level when standard error is a colour terminal. Thresholds go by name prefix:
// "HC_Core" covers "HC_Core.loadsave" and every other core module.
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace HC_Core::hc_logging {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of this name, made on first use. Later calls return the same object, so fetching a
// logger again never doubles its output.
Logger getLogger(const std::string &name);

// Sets the threshold of `name` and of every logger below it ("name.*"), now and for loggers made
// later. The closest configured ancestor decides; unconfigured names log from WARNING up.
void set_level(const std::string &name, spdlog::level::level_enum level);
spdlog::level::level_enum effective_level(std::string_view name);

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (the names the console and the in-memory
// log show).
std::string_view level_name(spdlog::level::level_enum level);

// Every record any logger lets through is also handed to the sinks attached here; the in-memory
// console copy of the GUI process hangs itself in at start-up. The lock is recursive so that a
// tap's own listeners may log.
class RecordTaps final : public spdlog::sinks::sink {
public:
    void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
    void remove_sink(const std::shared_ptr<spdlog::sinks::sink> &sink);

    void log(const spdlog::details::log_msg &msg) override;
    void flush() override;
    // The taps format records themselves.
    void set_pattern(const std::string &) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
};
RecordTaps &record_taps();

// A console sink writing the station's line format to `target`; colours follow `mode`.
std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE *target, spdlog::color_mode mode);

} // namespace HC_Core::hc_logging

// Modules write getLogger("HC_Core.<module>") without the namespace.
using HC_Core::hc_logging::getLogger;
