// game/screens/title.hpp: the title screen's state. There is no screen switcher: the course the
// session shows decides which screen runs (30 the title, 29 the ending, any other a race), and
// screens change only through the soft relaunch. This module holds the front end's Screen state,
// the title's resources and the start-up step that reads them from the game's executable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "fx/psxfx.hpp"
#include "sim/grid.hpp"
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

// ---- the title screen ------------------------------------------------------------------------

struct SfxState;

/// The title's fade from black: the level of the darkening quad at VBlank `u` (8u + 16); no quad
/// from 256 on.
std::int64_t title_fade_level(std::uint32_t u);

/// "--title-press-start N": START forced on for N <= u < N + 8. None when absent or not a signed
/// 32-bit number.
std::optional<std::int32_t> title_press_start_option(std::span<const std::string> args);

/// What the START and code-entry step reads besides the world.
struct TitleStartEnv {
  bool tool_run = false;        ///< code entry never runs in a tool run
  bool movie = false;           ///< a movie is requested or playing
  std::uint8_t load_phase = 0;  ///< a load is under way unless 0
  std::optional<std::int32_t> press_start_at;
  /// A completed code into the save store, and the save written.
  std::function<void(std::uint32_t code)> accept_code;
  /// Starts an effect on a state that has the effects bank.
  std::function<void(SfxState& sfx, std::int32_t sound, std::int32_t pitch, std::int32_t volume)>
      play;
};

/// The fade, the blinking "PRESS START", the code entry with the accepted code's name, and START,
/// which opens the main menu. Nothing without TitleRes.
void title_press_start_at(engine::World& world, const TitleStartEnv& env);
void title_press_start(engine::World& world);

/// Lifts the title's course objects to the heights of the session's title markers.
void title_update(engine::World& world);

/// The FxTables texture slot that holds the course-select backdrop; the title course's RAW gives
/// it a page (kind word 1).
inline constexpr std::size_t TITLE_BACKDROP_SLOT = 22;

/// The backdrop's 81 quads from the 10 x 10 ripple points, placed in the camera's frame, textured
/// from page `tpage` (blend bits cleared) and palette `clut`. Fewer than 100 points: none.
std::vector<FxPrim> title_ripple_quads(std::span<const sim::RippleCell> points,
                                       const engine::GlobalTransform& camera, std::uint16_t tpage,
                                       std::uint16_t clut);

/// The rippling backdrop behind the CourseSelect page, in player 1's far view.
void title_ripple(engine::World& world);

/// "--title-shot PATH" with "--title-shot-at N".
struct TitleShotArgs {
  std::string path;
  std::int32_t at = 0;
  bool operator==(const TitleShotArgs&) const = default;
};
/// None unless both are given and N is a signed 32-bit number.
std::optional<TitleShotArgs> title_shot_args(std::span<const std::string> args);

/// The title shot's frames: the picture is asked for on the 8th, the run ends on the 40th.
inline constexpr std::int32_t TITLE_SHOT_PICTURE_FRAME = 8;
inline constexpr std::int32_t TITLE_SHOT_EXIT_FRAME = 40;

/// From the first frame with u >= N on: the game clock paused, the picture asked for on frame 8,
/// and on frame 40 the run ends: 0 once the picture was written, else 1 (the writer printed why).
void title_shot_at(engine::World& world, const std::optional<TitleShotArgs>& shot);
void title_shot(engine::World& world);

/// TitlePlugin: the reset (registered with the boot list), the Screen state (Race when the run
/// skips the title, else Title), title_startup in Boot and, on the title course, the title's
/// four systems in Update.
void title_plugin(engine::App& app);

}  // namespace gw::game
