// libs/base/log.hpp: the developer log (spdlog) with its level filter from GWR_LOG
// ("trace", "debug", "info", "warn", "error", "off"; default "warn"). Status lines that users
// see are not log lines: they go to the standard error stream as worded.
#pragma once

#include <spdlog/spdlog.h>

namespace gw::base {

/// Sets the default logger's level from GWR_LOG once; later calls do nothing.
void log_init();

}  // namespace gw::base
