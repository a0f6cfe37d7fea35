// game/shell/pacing.hpp: the players' pad words and the input state the tick driver takes them
// from, the process-wide split-screen flag, the render pose of a tick (cameras and the player
// kart in fixed point) and the render frame the renderers blend, built from a kart record or
// from a trace row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "trace/trace.hpp"

namespace gw::sim {
struct SimSession;
}

namespace gw::game {

/// A player's controller word for one tick in the console pad's bit order: a set bit is a held
/// button.
using PadWord = std::uint16_t;

inline constexpr PadWord PAD_SELECT = 0x0001;
inline constexpr PadWord PAD_START = 0x0008;
inline constexpr PadWord PAD_UP = 0x0010;
inline constexpr PadWord PAD_RIGHT = 0x0020;
inline constexpr PadWord PAD_DOWN = 0x0040;
inline constexpr PadWord PAD_LEFT = 0x0080;
inline constexpr PadWord PAD_L2 = 0x0100;
inline constexpr PadWord PAD_R2 = 0x0200;
inline constexpr PadWord PAD_L1 = 0x0400;
inline constexpr PadWord PAD_R1 = 0x0800;
inline constexpr PadWord PAD_TRIANGLE = 0x1000;
inline constexpr PadWord PAD_CIRCLE = 0x2000;
inline constexpr PadWord PAD_CROSS = 0x4000;
inline constexpr PadWord PAD_SQUARE = 0x8000;

/// The text name of each bit, lowest first, as route files and the pad display write buttons;
/// bits 1 and 2 belong to no button and have an empty name.
inline constexpr std::array<std::string_view, 16> PAD_BUTTON_NAMES = {
    "select", "",   "",   "start", "up",       "right",  "down",  "left",
    "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};

/// The players' pad words between the display frames that sample them and the ticks that take
/// them. Index 0 is player 1, index 1 player 2.
struct PadInput {
  std::uint64_t sample_seq = 0;      // changes of player 1's held word so far
  std::uint64_t tick_seq_prev = 0;   // tick_seq before the latest tick
  std::uint64_t tick_seq = 0;        // sample_seq when the latest tick took its word
  std::array<PadWord, 2> held{};     // held as sampled this frame
  std::array<PadWord, 2> pressed{};  // released-to-held since the last tick; the driver clears
  bool low_latency = true;           // presses reach the next tick (absent setting: true)
};

/// The process-wide split-screen flag: the same value as the SplitScreen resource, written by
/// the tick driver and read by the input sampler.
std::uint8_t split_screen_flag();
void split_screen_flag_set(std::uint8_t value);

/// A camera of a pose: eye position and 3 x 3 matrix row by row (4096 = 1.0), widened to words.
struct CamPose {
  std::array<std::int32_t, 3> eye{};
  std::array<std::int32_t, 9> matrix{};
  bool operator==(const CamPose&) const = default;
};

/// The 39 words of one tick's pose, in word order. The words of an absent camera mean nothing.
struct RenderPose {
  std::int32_t cam_present = 0;                 // word 0
  CamPose cam;                                  // words 1-12
  std::int32_t cam2_present = 0;                // word 13
  CamPose cam2;                                 // words 14-25
  std::array<std::int32_t, 3> kart_position{};  // words 26-28
  std::int32_t kart_heading = 0;                // word 29, a 12-bit angle
  std::array<std::int32_t, 9> kart_matrix{};    // words 30-38
  bool operator==(const RenderPose&) const = default;
};
static_assert(sizeof(RenderPose) == 39 * sizeof(std::int32_t));

/// Little-endian reads of record bytes; the caller checks the length.
std::int32_t record_i32(std::span<const std::uint8_t> bytes, std::size_t at);
std::int16_t record_i16(std::span<const std::uint8_t> bytes, std::size_t at);

/// Bytes of a kart record that a pose reads (position 0-11, heading 14, matrix 396-413).
inline constexpr std::size_t POSE_RECORD_BYTES = 414;

/// A camera state as the session keeps it (eye of three i32, matrix of nine i16), widened.
CamPose cam_pose(const std::array<std::int32_t, 3>& eye, const std::array<std::int16_t, 9>& matrix);

/// The pose of a live tick: player 1's camera (always present), player 2's camera when the race
/// has one (else word 13 is 0), and the player kart from its record. A record shorter than
/// POSE_RECORD_BYTES is fatal.
RenderPose render_pose_from_record(std::span<const std::uint8_t> player_record, const CamPose& cam,
                                   const std::optional<CamPose>& cam2);

/// The pose of a live session's present state: player 1's camera, player 2's when the session
/// has one, and the player kart from its record.
RenderPose pacing_render_pose(const sim::SimSession& session);

/// One tick as the renderers draw it: the player kart's record bytes and their pose. The third
/// part of a frame, the per-kart list, is the kart renderers' own (`KartRecords`).
struct RenderFrame {
  std::vector<std::uint8_t> record;
  RenderPose pose;
  bool operator==(const RenderFrame&) const = default;
};

RenderFrame render_frame_from_record(std::span<const std::uint8_t> player_record,
                                     const CamPose& cam, const std::optional<CamPose>& cam2);

/// Lays what a trace row can describe over `pose`: camera (present only with a "cam_x" column
/// and a non-zero matrix "c0".."c8"), eye "cam_x/y/z", kart "x/y/z", "heading", matrix
/// "m0".."m8"; word 13 becomes 0 and words 14-25 keep their values. Each word is the low 32 bits
/// of its column; a missing column gives 0. A row too short for a named column is fatal.
void trace_row_pose(RenderPose& pose, const trace::Trace& trace, const trace::TraceRow& row);

/// PacingPlugin: the pacing of frames, the look-ahead and the latency log come with the input
/// and pacing of the shell; until then it adds nothing.
void pacing_plugin(engine::App& app);

}  // namespace gw::game
