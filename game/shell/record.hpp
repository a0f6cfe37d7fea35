// game/shell/record.hpp: the route (pad script) and the trace of a live race, written once when
// the application exits, from the logs the race driver keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
/// PATH" and then "--trace-out PATH"; a failed write is fatal ("write route PATH: …", "write
/// trace PATH: …").
void record_files_at_exit(engine::World& world);

/// Why a file the run is asked to write at its end (--trace-out, --record-route, --shot) could
/// not be written there, checked before the run starts so that a race is not lost to it:
/// "--trace-out nodir/r.trace.jsonl: the folder nodir does not exist" ("is not a folder",
/// "cannot be written to"); none when every such folder is there and writable.
std::optional<std::string> record_output_problem(std::span<const std::string> args);

}  // namespace gw::game
