// game/screens/menuscript.cpp: the scripts are read again every frame from the process's own
// command line; a key script keeps nothing between frames, so what it holds at a clock value
// depends on nothing but the script and the clock.
#include "screens/menuscript.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "screens/menuupdate.hpp"
#include "services/settings.hpp"

namespace gw::game {

namespace {

// Turns timed command-line scripts into held pad buttons and screenshots. An option's text is
// parsed into items, which are compared with the menu script clock: due key items end up OR-ed
// into PadInput, and due shot items are sent out as requests. The shot side does carry state:
// MenuShots holds the next item, the frame count after the last one and the writers' outcomes, and
// menu_scripts_add must create it before the shot system runs.
constexpr std::array<std::string_view, 3> MENU_SCRIPT_OPTIONS = {"--menu-keys", "--menu-keys2",
                                                                 "--menu-shots"};

}  // namespace

std::vector<MenuScriptItem> menu_script_parse(std::string_view text) {
  std::vector<MenuScriptItem> out;
  for (std::string_view rest = text;;) {
    const std::size_t comma = rest.find(',');
    // When no comma is left, substr takes the whole remainder, so "60:start,70:" gives {60,
    // "start"} and {70, ""}. An empty payload is kept, which is how a key script lets go of its
    // buttons.
    const std::string_view item = rest.substr(0, comma);
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      const auto time = base::parse_int<std::int32_t>(base::trim(item.substr(0, colon)));
      if (time) out.push_back({*time, std::string(base::trim(item.substr(colon + 1)))});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

PadWord menu_script_keys(std::string_view payload) {
  PadWord word = 0;
  for (std::string_view rest = payload;;) {
    const std::size_t plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    // Names are not trimmed around "+", so "up + start" matches neither button.
    for (std::size_t bit = 0; bit < PAD_BUTTON_NAMES.size(); ++bit)
      if (!name.empty() && PAD_BUTTON_NAMES[bit] == name)
        word = static_cast<PadWord>(word | (1u << bit));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return word;
}

PadWord menu_script_held(std::span<const MenuScriptItem> items, std::uint32_t clock) {
  const MenuScriptItem* active = nullptr;
  for (const MenuScriptItem& item : items) {
    // Both sides are widened to 64 bits because a negative time converted to unsigned would look
    // far in the future. The first item not yet due ends the search, so with
    // "10:up,50:down,20:start" clock 30 still holds up.
    if (std::int64_t{item.time} > std::int64_t{clock}) break;
    active = &item;
  }
  return active != nullptr ? menu_script_keys(active->payload) : PadWord{0};
}

bool menu_scripts_wanted() {
  return std::ranges::any_of(MENU_SCRIPT_OPTIONS, [](std::string_view option) {
    return args_value_initial(option).has_value();
  });
}

void menus_key_script_at(engine::World& world, std::uint32_t clock) {
  PadInput* input = world.get_resource_mut<PadInput>();
  if (input == nullptr) return;
  for (std::size_t player = 0; player < 2; ++player) {
    const auto script = args_value_initial(MENU_SCRIPT_OPTIONS[player]);
    if (!script) continue;
    const PadWord held = menu_script_held(menu_script_parse(*script), clock);
    // OR-ing keeps the buttons really pressed on the pad alongside the scripted ones.
    input->held[player] = static_cast<PadWord>(input->held[player] | held);
  }
}

void menus_key_script(engine::World& world) { menus_key_script_at(world, menus_script_clock); }

void menus_shots_at(engine::World& world, std::span<const MenuScriptItem> items,
                    std::uint32_t clock) {
  MenuShots& shots = world.resource_mut<MenuShots>();
  if (shots.position < items.size()) {
    const MenuScriptItem& item = items[shots.position];
    if (std::int64_t{item.time} > std::int64_t{clock}) return;
    // The outcome is shared with the request, so the writer's later report can be read here
    // through the same pointer.
    shots.outcomes.push_back(std::make_shared<ShotOutcome>());
    world.send(shot_request_to(item.payload, shots.outcomes.back()));
    const MenuState* s = world.get_resource<MenuState>();
    fmt::print(stderr, "menus: shot at script vb {} (vb {}) page {} row {}\n", item.time, clock,
               menu_page_text(s != nullptr ? s->page : MenuPage{}),
               s != nullptr ? s->cursor_row : 0);
    shots.position += 1;
    return;
  }
  // Reached once no item is left; the frame that takes the last shot returns earlier, so counting
  // starts on the next one.
  shots.frames += 1;
  if (shots.frames <= MENU_SHOTS_EXIT_AFTER) return;
  // A picture that could not be written (its writer said why) fails the run; one still on its
  // way is waited for.
  bool failed = false;
  for (const auto& outcome : shots.outcomes) {
    // Up to SHOT_WAIT_LIMIT a missing exit code postpones the end; from then on value_or(1) counts
    // it as a failure.
    if (!outcome->exit_code && shots.frames < SHOT_WAIT_LIMIT) return;
    failed = failed || outcome->exit_code.value_or(1) != 0;
  }
  // Testing for equality prints this message once, although the exit request below is repeated
  // each frame.
  if (failed && shots.frames == SHOT_WAIT_LIMIT &&
      std::ranges::any_of(shots.outcomes, [](const auto& o) { return !o->exit_code; }))
    fmt::print(stderr, "menus: a picture had not arrived {} frames after the last shot\n",
               SHOT_WAIT_LIMIT);
  world.send(failed ? engine::AppExit::error(1) : engine::AppExit::success());
}

void menus_shots(engine::World& world) {
  const auto script = args_value_initial("--menu-shots");
  // A run with key scripts alone leaves here and is not ended by this system.
  if (!script) return;
  menus_shots_at(world, menu_script_parse(*script), menus_script_clock);
}

void menu_scripts_add(engine::App& app) {
  if (!menu_scripts_wanted()) return;
  app.init_resource<MenuShots>();
  // Sampling has to come first, so that the scripted bits are added to the fresh pad words.
  app.add_system(engine::schedules::PRE_UPDATE, "menus_key_script", menus_key_script)
      .after("input_sample");
  app.add_system(engine::schedules::UPDATE, "menus_shots", menus_shots).after("menus_drive");
}

}  // namespace gw::game
