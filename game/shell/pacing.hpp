// game/shell/pacing.hpp: the process-wide split-screen flag that the tick driver and the input
// sampler share (the pad words are services/pad.hpp's), the render pose of a tick (cameras and
// the player kart in fixed point) and the render frame the renderers blend, built from a kart
// record or from a trace row.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "services/pad.hpp"
#include "services/pose.hpp"
#include "trace/trace.hpp"

namespace gw::sim {
struct SimSession;
}

namespace gw::game {

struct MenuState;

/// The process-wide split-screen flag: the same value as the SplitScreen resource, written by
/// the tick driver and read by the input sampler.
std::uint8_t split_screen_flag();
void split_screen_flag_set(std::uint8_t value);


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

// ---- the road from a key press to the picture ---------------------------------------------

struct LiveRace;

/// The look-ahead in place: what it was computed from, and whether its step failed (the picture
/// then shows the present state at both ends of the blend).
struct Lookahead {
  bool valid = false;
  std::uint64_t tick = 0;
  PadWord pad = 0;
  std::uint64_t sample_seq = 0;
  bool failed = false;
};

/// The pad word the coming tick will take, as the driver chooses it: 0 during the start's pad
/// hold, the route's step when the race plays one, else player 1's held OR pressed word.
PadWord lookahead_pad(const LiveRace& race, const PadInput& input);

/// The per-kart list of a session's present state: the player first, then every kart entry.
std::vector<KartRecordEntry> pacing_kart_list(const sim::SimSession& session);

/// True where the picture must not run ahead: the ending course, and the menu pages shown over
/// a course scene (and the gallery), whose scene the menus drive themselves.
bool lookahead_skipped(std::uint8_t course_id, const MenuState* menus);

/// The look-ahead of one display frame with the skip decision made: nothing without
/// `low_latency`; a skip drops `valid`; a replay gets none; a look-ahead in place for the same
/// tick and pad stays. Otherwise the present state becomes the older frame and the stepped
/// copy (or, when its step fails, the present state again) the newer one, and the session is put
/// back exactly as it was. The stepped copy's snapshot goes to LookaheadFrame (none after a skip
/// or a failed step).
void lookahead_step(engine::World& world, bool skip);

/// Run-fixed-main-loop, after the fixed steps: `lookahead_step` for the current course.
void lookahead_show(engine::World& world);

/// A press of player 1 followed until the picture shows it. Times are readings of the
/// framework's time source.
struct PendingSample {
  std::uint64_t sample = 0;  // its sample_seq
  engine::Duration pressed_at{0};
  std::optional<double> first_ms;  // to the first frame showing it; set with first_frame
  std::optional<std::uint64_t> first_frame;
};

/// A completed sample, matched against the frame log at the end.
struct PresentMatch {
  engine::Duration pressed_at{0};
  std::uint64_t first_frame = 0;
  std::uint64_t full_frame = 0;
};

/// When each drawn frame was presented: (the probe's frame number taken at its extraction, time),
/// appended by the frame's end step (on the render thread when rendering is pipelined).
struct FrameLog {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, engine::Duration>> entries;
};

/// The latency probe of `--latency-log`.
struct LatencyProbe {
  std::vector<PendingSample> pending;
  std::vector<double> first_ms_list;
  std::vector<double> full_ms_list;
  std::vector<double> frame_ms_list;
  std::vector<PresentMatch> presents;
  std::optional<engine::Duration> start;
  std::optional<engine::Duration> last_frame;
  std::shared_ptr<FrameLog> frame_log = std::make_shared<FrameLog>();
  double duration = 0;
  std::uint64_t frames = 0;
  std::uint64_t press_start = 0;  // ms since start: the synthetic press's window
  std::uint64_t press_end = 0;
  std::uint32_t seed = 0;
};

/// The sample numbers the picture shows: in part from `first` on, at full weight up to `full`.
struct LatencyThresholds {
  std::uint64_t full = 0;
  std::uint64_t first = 0;
};

/// With `low_latency`, a good look-ahead and a live race the picture blends the latest tick with
/// the look-ahead; otherwise the tick before the latest with the latest.
LatencyThresholds latency_thresholds(const PadInput& input, const Lookahead& lookahead, bool live);

/// Display frames of the probe's warm-up: it measures from this frame on.
inline constexpr std::uint64_t LATENCY_WARM_UP_FRAMES = 120;

/// One display frame of the probe (counter, warm-up, frame times, samples shown). `fraction` is
/// the fixed clock's overstep fraction. True when the measurement is over.
bool latency_frame(LatencyProbe& probe, LatencyThresholds thresholds, double fraction,
                   engine::Duration now);

/// What the final line reports beside the probe's lists.
struct LatencyReport {
  std::uint32_t logic_hz = 30;
  bool low_latency = true;
  bool render_normal = false;
};

/// The "LATENCY-LOG …" line (no newline), matching the completed samples against the frame log.
std::string latency_line(LatencyProbe& probe, const LatencyReport& report);

/// "mean {:.1} p50 {:.1} p95 {:.1} max {:.1}" of durations in milliseconds.
std::string frame_stats_line(std::vector<double> values);

/// Last stage with `--latency-log`: the probe's frame, and at the end the line and the exit.
void latency_log(engine::World& world);

/// Milliseconds from `from` to `to` as (seconds + nanoseconds / 1e9) x 1000; never negative.
double millis_between(engine::Duration from, engine::Duration to);

/// PacingPlugin: PadInput, the Lookahead, the input sample (pre-update, after the framework's
/// input) and the look-ahead (after the fixed steps); with `--latency-log SECONDS` the probe.
void pacing_plugin(engine::App& app);

}  // namespace gw::game
