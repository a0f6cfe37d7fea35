// game/shell/record.cpp: route and trace recording at exit.
#include "shell/record.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include <variant>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"

namespace gw::game {
namespace {

// A word with no named bit set gives the empty string, the same text the opening step carries.
std::string joined_names(PadWord word) {
  return fmt::format("{}", fmt::join(pad_button_names(word), "+"));
}

}  // namespace

std::vector<std::string> pad_button_names(PadWord word) {
  std::vector<std::string> names;
  for (std::size_t bit = 0; bit < PAD_BUTTON_NAMES.size(); ++bit)
    if ((word >> bit & 1u) != 0 && !PAD_BUTTON_NAMES[bit].empty())
      names.emplace_back(PAD_BUTTON_NAMES[bit]);
  return names;
}

// Tick indices become VBlank counts. With 2 VBlanks a tick, a log of 0, 0, X, X gives the opening
// step, one step for X at 4 and an end_vb of 10.
std::string route_file_text(const std::vector<PadWord>& pad_log, std::uint32_t vblanks) {
  std::vector<std::string> steps = {"[0, \"\"]"};
  PadWord previous = 0;
  for (std::size_t i = 0; i < pad_log.size(); ++i) {
    // Whole words are compared, not names, so a change in an unnamed bit still adds a step.
    // Because `previous` starts at 0, a log that opens with a button held gets a second step at
    // frame 0.
    if (pad_log[i] == previous) continue;
    steps.push_back(
        fmt::format("[{}, \"{}\"]", std::uint64_t{i} * vblanks, joined_names(pad_log[i])));
    previous = pad_log[i];
  }
  // The count is widened to 64 bits before multiplying, and the end lies two VBlanks past the last
  // logged tick.
  const std::uint64_t end_vb = std::uint64_t{pad_log.size()} * vblanks + 2;
  return fmt::format(
      "{{\"name\": \"game-drive\", \"slot\": 2, \"end_vb\": {},\n"
      " \"note\": \"recorded in gw-game --oracle-grid\",\n"
      " \"steps\": [{}]}}\n",
      end_vb, fmt::join(steps, ", "));
}

trace::Trace tick_log_trace(const std::vector<TickRecord>& tick_log) {
  trace::Trace t =
      trace::trace_new("gear-game", "game-drive",
                       std::vector<std::string>(TICK_COLUMNS.begin(), TICK_COLUMNS.end()));
  t.note = "gw-game live session (gw-sim standalone)";
  // Each record's values go in as they stand, so their order must match TICK_COLUMNS.
  for (const TickRecord& r : tick_log) trace::trace_push_row(t, r.tick, r.pad, r.values);
  return t;
}

void record_files_at_exit(engine::World& world) {
  if (world.read_messages<engine::AppExit>().empty()) return;
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
  // A race from another source keeps no live logs, so nothing is written for it.
  if (live == nullptr) return;
  const LiveRace& run = **live;
  const std::vector<std::string> args = args_current();
  if (const auto path = args_value_in(args, "--record-route")) {
    const std::string text = route_file_text(run.pad_log, session_vblanks(run.session));
    if (const auto written = base::write_file_atomic(*path, text, "json.tmp"); !written)
      base::fatal(fmt::format("write route {}: {}", *path, base::io_error_text(written.error())));
  }
  if (const auto path = args_value_in(args, "--trace-out")) {
    if (const auto written = trace::trace_write(tick_log_trace(run.tick_log), *path); !written)
      base::fatal(fmt::format("write trace {}: {}", *path, trace::display(written.error())));
  }
}

std::optional<std::string> record_output_problem(std::span<const std::string> args) {
  for (const std::string_view option : {"--trace-out", "--record-route", "--shot"}) {
    const auto path = args_value_in(args, option);
    if (!path) continue;
    std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // The error_code overload does not throw. A status that cannot be read is not of directory
    // type, so it is reported as "is not a folder" unless it is not_found.
    const auto status = std::filesystem::status(folder, ec);
    // The tests run from missing to wrong type to permissions, so access is asked only about a
    // real folder. Creating a file in a folder needs both write and search permission.
    const std::string_view problem =
        status.type() == std::filesystem::file_type::not_found ? "does not exist"
        : status.type() != std::filesystem::file_type::directory ? "is not a folder"
        : ::access(folder.c_str(), W_OK | X_OK) != 0             ? "cannot be written to"
                                                                 : "";
    if (!problem.empty())
      return fmt::format("{} {}: the folder {} {}", option, *path, folder.string(), problem);
  }
  return std::nullopt;
}

}  // namespace gw::game
