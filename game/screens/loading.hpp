// game/screens/loading.hpp: the soft relaunch and the loading screen around it. Every change of
// screen hands a new argument list to the pending-relaunch slot; the loading driver then fades the
// game to black, may play a movie, fades one of the game's loading pictures in, has the relaunch
// system restart the front end in the next First stage and fades the picture out over the new
// scene. The same module shows the memory-card page's picture, the boot soak and the loading shot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/movie.hpp"
#include "engine/app/app.hpp"
#include "engine/render/assets.hpp"
#include "fx/psxfx.hpp"
#include "sim/course.hpp"

namespace gw::game {

// ---- the pending relaunch ----------------------------------------------------------------------

/// A pending soft relaunch: the complete new command line (program path first) and the movie to
/// play before the loading picture.
struct RelaunchArgs {
  std::vector<std::string> args;
  bool movie_first = false;
  std::uint8_t movie = 0;
  bool operator==(const RelaunchArgs&) const = default;
};

/// Accepts the request only while LoadPhase is 0 or 6: it replaces any request not yet taken and
/// LoadPhase becomes 1. During a load (phases 1-5, 7, 8) the request is dropped: false.
bool relaunch_pending_store(std::vector<std::string> args, bool movie_first, std::uint8_t movie);
/// Empties the slot (the driver's first run of phase 1).
std::optional<RelaunchArgs> relaunch_pending_take();

/// The relaunch into the ending: the rewritten list without a course, then "--ending" and
/// "--skip-title", stored without a movie. False when the store dropped it.
bool relaunch_into_ending(std::uint8_t character, std::uint8_t vehicle);

// ---- pictures and the fade
// -----------------------------------------------------------------------

inline constexpr std::uint8_t LOADING_FADE_ORDER = 101;
inline constexpr std::uint8_t TITLE_FADE_ORDER = 100;
inline constexpr std::uint32_t LOADING_PICTURE_WIDTH = 320;
inline constexpr std::uint32_t CARD_PICTURE_WIDTH = 512;
inline constexpr std::uint32_t PICTURE_HEIGHT = 240;
inline constexpr std::uint32_t LOADING_PICTURE_COUNT = 22;

/// Darkens the whole picture to `level` (0 black .. 256 untouched): one untextured quad that
/// subtracts min(256 - even level, 255) / 255 from the frame, in the HUD camera's view on layer
/// `order`. Nothing is pushed at level 256 or above.
void fade_quad(FxPrims& prims, std::int32_t level, std::uint8_t order);

/// 15-bit pixels as opaque RGBA bytes, each channel lowered by (256 - even level) / 8 (at most 31).
std::vector<std::uint8_t> picture_to_rgba(std::span<const std::uint16_t> pixels,
                                          std::int32_t level);

/// The picture of a RAW file at `width` x 240: the first chunk of kind 0x20 or 0x25, its width at
/// payload byte 4 and height at 8 (both non-zero), its pixels from byte 16 (past the payload: 0).
/// Output row r is source row r + 8; column j is column j mod w; rows past the source repeat the
/// last source pixel. None for a file without such a chunk, a short or empty one, or a bad file.
std::optional<std::vector<std::uint16_t>> raw_picture_decode(std::span<const std::uint8_t> file,
                                                             std::uint32_t width);

/// The largest 4:3 rectangle inside a window, (width, height) in pixels.
struct PictureSize {
  float width = 0;
  float height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize loading_picture_size(std::uint32_t window_w, std::uint32_t window_h);

/// Whole 1/60 s frames of a real delta: e = 60 delta + frac; the frames are floor(e) clamped to
/// 0..4 (NaN: 0), the fraction carried is min(e - floor(e), 1).
struct FadeSteps {
  std::int32_t frames = 0;
  float frac = 0;
};
FadeSteps loading_fade_steps(float delta_secs, float frac);

/// The next picture number 0..21: xorshift32 steps on `rng` until the number differs from
/// `last_pick`; both are updated.
std::uint32_t loading_next_pick(std::uint32_t& rng, std::int32_t& last_pick);

/// "GFX/LOAD_{:02}.RAW" and "FRONTEND/MEM_0{}.RAW".
std::string loading_picture_path(std::uint32_t number);
std::string card_picture_path(std::uint32_t number);

// ---- the loading state -----------------------------------------------------------------------

/// The loading screen's resource.
struct LoadingState {
  std::vector<std::uint16_t> pixels;                ///< the current picture, 320 x 240, or empty
  std::optional<std::vector<std::string>> pending;  ///< the arguments taken from the slot
  engine::render::ImageHandle image;                ///< the loading picture's image
  std::int32_t level = 256;                         ///< 0 black .. 256 full
  std::int32_t frames = 0;                          ///< frames counted at the end of a fade
  float frac = 0;                                   ///< part of a 1/60 s frame carried over
  std::int32_t last_pick = -1;
  std::uint32_t rng = 1;
  std::int32_t shown_level = -1;  ///< the level `pixels` was last converted at
  bool movie_first = false;
  std::uint8_t movie = 0;
  bool paused = false;    ///< this screen paused the virtual clock in phase 5
  bool to_title = false;  ///< the relaunch landed on the title course
};

/// The state as the plugin inserts it, its generator seeded from the wall clock.
LoadingState loading_state_new(std::chrono::system_clock::time_point now);

/// Whether a movie plays before the picture: the carried movie; else none for "--ending"; else
/// the intro movie of the course "--course" names (ASCII case ignored) among `courses`.
IntroDue loading_movie_due_in(const LoadingState& state, std::span<const sim::CourseRow> courses,
                              const std::function<IntroDue(const sim::CourseRow&)>& intro_due);
/// The same over the front end's course table and the process's first-load rule.
IntroDue loading_movie_due(const LoadingState& state);

/// What the phase machine asks of the rest of the program.
struct LoadingHooks {
  std::function<void(std::int32_t level)> fade;  ///< fade_quad at LOADING_FADE_ORDER
  std::function<std::optional<RelaunchArgs>()> take_pending;
  std::function<IntroDue(const LoadingState&)> movie_due;
  std::function<void(std::uint8_t)> movie_request;
  std::function<bool()> movie_playing;
  /// Picks and reads the next picture into the state (level 0, black image).
  std::function<void(LoadingState&)> card_prepare;
  std::function<void()> shot;               ///< the loading shot, when asked for
  std::function<void(bool)> pause_virtual;  ///< true: pause the game clock, false: resume
};

/// One run of the driver's phase step over `phase` with `g` frames of time; `override_level` is
/// the race driver's level (negative: none).
void loading_phase_step(LoadingState& state, std::uint8_t& phase, std::int32_t g,
                        std::int32_t override_level, const LoadingHooks& hooks);

/// The picture for a number: read from the disc and decoded at `width`; black when the disc, the
/// file or the picture fails.
std::vector<std::uint16_t> loading_read_picture(const std::string& path, std::uint32_t width);

/// loading_card_prepare on the state with a reader of pictures (number -> pixels): the next pick,
/// its picture, level and frames 0, shown_level -1.
void loading_card_pick(LoadingState& state,
                       const std::function<std::vector<std::uint16_t>(std::uint32_t)>& read);

// ---- the memory-card picture
// ---------------------------------------------------------------------

/// The memory-card picture's resource.
struct CardPic {
  engine::render::ImageHandle image;
  bool shown = false;
  std::uint8_t number = 0;
};

/// What the menus want of the card picture: shown or not, and its number.
struct CardWanted {
  bool wanted = false;
  std::uint8_t number = 0;
};

struct MenuState;
/// Wanted on the MEMORY CARD page while its picture flag is 1, with the menus' picture number.
CardWanted card_wanted(const MenuState& menus);

/// The card picture's next state: loads picture `number` through `read` when it is wanted and not
/// already shown; returns the pixels to show when a load happened.
std::optional<std::vector<std::uint16_t>> card_picture_step(
    CardPic& card, CardWanted wanted,
    const std::function<std::vector<std::uint16_t>(std::uint32_t)>& read);

// ---- the boot soak -----------------------------------------------------------------------------

/// The soak's target after `count` relaunches: none (the title) for an odd count, else entry
/// (count / 2 * 5) mod `courses`.
std::optional<std::size_t> boot_soak_target(std::uint32_t count, std::size_t courses);
/// --boot-soak's value as an unsigned 32-bit number; 20 when absent or unreadable.
std::uint32_t boot_soak_limit(std::span<const std::string> args);
/// "soak: boot {} {} settled: {}".
std::string boot_soak_line(std::uint32_t count, std::string_view course, std::string_view report);

// ---- systems
// -------------------------------------------------------------------------------------

/// Markers of the loading and card cameras and quads (all kept across relaunches).
struct LoadCamera {};
struct LoadQuad {};
struct CardCamera {};
struct CardQuad {};

void loading_screen_build(engine::World& world);
void loading_screen_driver(engine::World& world);
void loading_relaunch_system(engine::World& world);
void card_picture_update(engine::World& world);
void loading_boot_soak(engine::World& world);

/// LoadingPlugin: LoadingState, CardPic, the build in Startup, the card and driver systems in
/// Update, the relaunch system in First and, with --boot-soak, the soak in Update.
void loading_plugin(engine::App& app);

}  // namespace gw::game
