#include "HC_Core/hc_logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

std::shared_ptr<spdlog::logger> getLogger(const std::string &name)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = spdlog::stderr_color_mt(name);
    logger->set_pattern("%^%-8l%$ %n: \t%v");
    const bool core = name == "HC_Core" || name.rfind("HC_Core.", 0) == 0;
    logger->set_level(core ? spdlog::level::info : spdlog::level::warn);
    return logger;
}
