#include "HC_Core/hc_logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace HC_Core::hc_logging {
namespace {

// The level name left-aligned in 8 columns; the logger name follows with no blank in between
// ("CRITICAL" fills the column on its own).
class PaddedLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &dest) override
    {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
        for (std::size_t i = name.size(); i < 8; ++i)
            dest.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PaddedLevelFlag>(); }
};

// Messages carry names and values read from files and peers. A line after a line end is always
// indented, so it can never pass for a record of its own; a carriage return, a terminal
// escape and every other control byte are shown as \xNN, so none can rewrite what the terminal
// already shows. Text without control bytes goes through untouched.
class SafeLineLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        const spdlog::string_view_t payload = msg.payload;
        const auto unsafe = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
        if (std::none_of(payload.begin(), payload.end(), [&](char c) { return unsafe(static_cast<unsigned char>(c)); })) {
            spdlog::logger::sink_it_(msg);
            return;
        }
        std::string safe;
        safe.reserve(payload.size() + 16);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            const char ch = payload[i];
            const auto c = static_cast<unsigned char>(ch);
            if (c == '\n') {
                // Lines the message indents itself (a traceback's) keep their layout.
                safe += '\n';
                if (i + 1 < payload.size() && payload[i + 1] != ' ' && payload[i + 1] != '\t')
                    safe += "    ";
            } else if (unsafe(c))
                safe += fmt::format("\\x{:02x}", c);
            else
                safe += ch;
        }
        spdlog::details::log_msg copy(msg);
        copy.payload = spdlog::string_view_t(safe.data(), safe.size());
        spdlog::logger::sink_it_(copy);
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Logger, std::less<>> loggers;
    // The panels, the 3D view, the core and the selected-device manager report their progress;
    // everything else speaks up from WARNING.
    std::map<std::string, spdlog::level::level_enum, std::less<>> thresholds{
        {"HC_Core", spdlog::level::info},
        {"hudpanels", spdlog::level::info},
        {"visualisation", spdlog::level::info},
        {"selected_device_manager", spdlog::level::info},
    };
    std::shared_ptr<spdlog::sinks::sink> console = make_console_sink(stderr, spdlog::color_mode::automatic);
    std::shared_ptr<RecordTaps> taps = std::make_shared<RecordTaps>();

    spdlog::level::level_enum level_for(std::string_view name) const
    {
        // Walk up the dotted name: "a.b.c", "a.b", "a".
        std::string_view n = name;
        while (true) {
            if (auto it = thresholds.find(n); it != thresholds.end())
                return it->second;
            const auto dot = n.rfind('.');
            if (dot == std::string_view::npos)
                return spdlog::level::warn;
            n = n.substr(0, dot);
        }
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

std::string_view level_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE *target, spdlog::color_mode mode)
{
    auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(target, mode);
    sink->set_color(spdlog::level::trace, sink->white);
    sink->set_color(spdlog::level::debug, sink->white);
    sink->set_color(spdlog::level::info, sink->green);
    sink->set_color(spdlog::level::warn, sink->yellow);
    sink->set_color(spdlog::level::err, sink->red);
    sink->set_color(spdlog::level::critical, "\033[1m\033[31m");
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PaddedLevelFlag>('*').set_pattern("%^%*%n: \t%v%$");
    sink->set_formatter(std::move(formatter));
    return sink;
}

Logger getLogger(const std::string &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(name); it != r.loggers.end())
        return it->second;
    auto logger = std::make_shared<SafeLineLogger>(name, spdlog::sinks_init_list{r.console, r.taps});
    logger->set_level(r.level_for(name));
    // Warnings and worse reach the terminal before a crash can swallow them.
    logger->flush_on(spdlog::level::warn);
    r.loggers.emplace(name, logger);
    return logger;
}

void set_level(const std::string &name, spdlog::level::level_enum level)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.thresholds[name] = level;
    for (auto &[n, logger] : r.loggers)
        logger->set_level(r.level_for(n));
}

spdlog::level::level_enum effective_level(std::string_view name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.level_for(name);
}

void RecordTaps::add_sink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

void RecordTaps::remove_sink(const std::shared_ptr<spdlog::sinks::sink> &sink)
{
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

void RecordTaps::log(const spdlog::details::log_msg &msg)
{
    std::lock_guard lock(mutex_);
    const auto sinks = sinks_; // a tap may remove itself while it is called
    for (const auto &sink : sinks)
        if (sink->should_log(msg.level))
            sink->log(msg);
}

void RecordTaps::flush()
{
    std::lock_guard lock(mutex_);
    for (const auto &sink : sinks_)
        sink->flush();
}

RecordTaps &record_taps()
{
    return *registry().taps;
}

} // namespace HC_Core::hc_logging
