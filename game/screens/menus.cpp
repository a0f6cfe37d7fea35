// game/screens/menus.cpp: tool runs (scripted captures, replays, routes, comparisons) never
// write the save or league files and start without the title.
#include "screens/menus.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "shell/settings.hpp"

namespace gw::game {
namespace {

constexpr std::array<std::string_view, 11> TOOL_OPTIONS = {
    "--shot",        "--route",     "--ghost",       "--replay",
    "--fx-shots",    "--autopilot", "--trace-out",   "--oracle-grid",
    "--latency-log", "--record-route", "--replay-capture"};

}  // namespace

bool args_tool_mode_in(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return std::find(TOOL_OPTIONS.begin(), TOOL_OPTIONS.end(), a) != TOOL_OPTIONS.end();
  });
}

bool args_tool_mode() { return args_tool_mode_in(args_current()); }

}  // namespace gw::game
