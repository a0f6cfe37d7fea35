// game/shell/record.hpp: the route (pad script) and the trace of a live race, written once when
// the application exits, from the logs the race driver keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "trace/trace.hpp"

namespace gw::game {

/// The names of the word's set bits that have one, lowest bit first.
std::vector<std::string> pad_button_names(PadWord word);

/// The route file of a pad log: a step at frame 0 with no buttons, then one step wherever the word
/// changes, frames in VBlanks (`vblanks` a tick).
std::string route_file_text(const std::vector<PadWord>& pad_log, std::uint32_t vblanks);

/// The trace of a tick log with the driver's 34 columns.
trace::Trace tick_log_trace(const std::vector<TickRecord>& tick_log);

/// Last stage: once an application-exit message has arrived, a live race writes "--record-route
/// PATH" and then "--trace-out PATH"; a failed write is fatal ("write route: …", "write
/// trace: …").
void record_files_at_exit(engine::World& world);

}  // namespace gw::game
