// game/screens/title.hpp: the title screen's state. There is no screen switcher: the course the
// session shows decides which screen runs (30 the title, 29 the ending, any other a race), and
// screens change only through the soft relaunch. This module holds the front end's Screen state,
// the title's resources and the start-up step that reads them from the game's executable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"
#include "sim/tables.hpp"

namespace gw::game {

/// The front end's state: chosen once when the title plugin is built and never changed, soft
/// relaunches included.
enum class Screen : std::uint8_t { Title = 0, Race = 1 };

/// "Title" / "Race".
std::string debug(Screen screen);

/// The flat 2-D picture of the title, attract demo or ending over their scene; the menus copy it
/// into OverlayPrims while no page is open. Writers replace it only when the list differs.
struct TitlePrims {
  std::optional<std::vector<assets::HudPrim>> prims;
};

/// The pointer slots of the six title code names.
inline constexpr std::array<std::uint32_t, 6> TITLE_CODE_NAME_SLOTS = {
    0x800B0590, 0x800B0594, 0x800B0598, 0x800B059C, 0x800B05A0, 0x800B05AC};

/// The title screen's resource; present only on the title course.
struct TitleRes {
  assets::HudTables hud;
  std::vector<std::string> code_names;  ///< six; Latin-1 as UTF-8, cut once 40 bytes or more
  std::int32_t shot_frames = 0;
  std::int32_t message_left = 0;  ///< VBlanks the last accepted code's name stays on screen
  std::int32_t last_vblank = 0;
  std::uint16_t prev_pad = 0;  ///< player 1's held word of the previous frame
  sim::TitleCodeEntry codes;
  std::uint8_t shown_code = 0;  ///< 1-based number of the last accepted code
};

/// The title's resource from the whole executable file: "exe: {reason}" when its text image cannot
/// be built, "HUD tables" when the HUD's tables cannot be read.
std::expected<TitleRes, std::string> title_res_from_exe(std::span<const std::uint8_t> exe);

/// The reset run at start and at every relaunch: TitlePrims none, TitleRes removed.
void title_reset(engine::World& world);
/// Boot: on the title course, TitleRes from the disc's executable (through the deferred commands);
/// elsewhere nothing. Stops the program with "open the disc", "read the executable", "exe" or
/// "HUD tables" (each followed by the reason).
void title_startup(engine::World& world);

/// TitlePlugin: the reset (registered with the boot list), the Screen state (Race when the run
/// skips the title, else Title) and title_startup in Boot.
void title_plugin(engine::App& app);

}  // namespace gw::game
