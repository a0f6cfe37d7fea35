// libs/base/log.cpp: the log level from the environment.
#include "base/log.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

namespace gw::base {

void log_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* env = std::getenv("GWR_LOG");
    const std::string level = env ? env : "warn";
    spdlog::set_level(spdlog::level::from_str(level));
    spdlog::set_pattern("[%l] %v");
  });
}

}  // namespace gw::base
