#pragma once
// Named console loggers of the core package. Loggers whose names start with "HC_Core" log from
// INFO up, every other one from WARNING up; each line is the level padded to 8, the name and the
// message.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

std::shared_ptr<spdlog::logger> getLogger(const std::string &name);
