// game/shell/pacing.cpp: render poses from kart records and from trace rows.
#include "shell/pacing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <variant>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "engine/app/runner.hpp"
#include "engine/platform/os.hpp"
#include "engine/render/plugin.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "screens/menus.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"
#include "shell/input.hpp"
#include "shell/startup.hpp"
#include "sim/queries.hpp"
#include "sim/session.hpp"
#include "sim/step.hpp"
#include "sim/tick.hpp"

namespace gw::game {
namespace {

// The low 32 bits of a named column's value, 0 when the trace has no such column.
std::int32_t column_word(const trace::Trace& trace, const trace::TraceRow& row,
                         const std::string& name) {
  // The name is looked up again for each value read, so the order of columns in a trace does not
  // matter.
  const auto index = trace::trace_column_index(trace, name);
  if (!index) return 0;
  // A column the trace declares but the row does not reach stops the program, because a 0 here
  // would look the same as a column that is absent.
  if (*index >= row.values.size())
    base::fatal(
        fmt::format("trace row of tick {} has {} values: column \"{}\" (number {}) is "
                    "past its end",
                    row.tick, row.values.size(), name, *index));
  // The cast keeps the sign of a negative word: a column holding 0xFFFFFFFF comes out as -1.
  return static_cast<std::int32_t>(row.values[*index]);
}

// The cell is a function-local static, so it is made at first use and does not depend on the
// initialisation order of other source files. It starts at 0.
std::atomic<std::uint8_t>& split_screen_cell() {
  static std::atomic<std::uint8_t> cell{0};
  return cell;
}

}  // namespace

// Built from single bytes, so `at` needs no alignment and the host's byte order does not matter.
// Each byte is widened to unsigned before its shift, which keeps a top byte of 0x80 or more out of
// signed overflow: FE FF FF FF gives -2.
std::int32_t record_i32(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{r[at]} | (std::uint32_t{r[at + 1]} << 8) |
                                   (std::uint32_t{r[at + 2]} << 16) |
                                   (std::uint32_t{r[at + 3]} << 24));
}

// The two bytes are joined as an int and the narrowing brings the sign back: FF FF is 65535 as an
// int and -1 as the result.
std::int16_t record_i16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

// Relaxed order covers this one byte only. A reader may not conclude from a new value that other
// data written before it is visible too.
std::uint8_t split_screen_flag() { return split_screen_cell().load(std::memory_order_relaxed); }

void split_screen_flag_set(std::uint8_t value) {
  split_screen_cell().store(value, std::memory_order_relaxed);
}

CamPose cam_pose(const std::array<std::int32_t, 3>& eye,
                 const std::array<std::int16_t, 9>& matrix) {
  // Only the matrix changes type: each 16-bit entry is widened with its sign, so live cameras and
  // trace rows fill the same 32-bit fields.
  CamPose out;
  out.eye = eye;
  std::copy(matrix.begin(), matrix.end(), out.matrix.begin());
  return out;
}

RenderPose render_pose_from_record(std::span<const std::uint8_t> r, const CamPose& cam,
                                   const std::optional<CamPose>& cam2) {
  // This one check covers all the reads below, which have no bounds checks of their own. The last
  // is matrix entry 8 at 396 + 2 x 8 = 412, which ends with byte 413.
  if (r.size() < POSE_RECORD_BYTES)
    base::fatal(fmt::format("kart record of {} bytes: a render pose needs {}", r.size(),
                            POSE_RECORD_BYTES));
  RenderPose pose;
  pose.cam_present = 1;
  pose.cam = cam;
  if (cam2) {
    pose.cam2_present = 1;
    pose.cam2 = *cam2;
  }
  for (std::size_t i = 0; i < 3; ++i) pose.kart_position[i] = record_i32(r, 4 * i);
  pose.kart_heading = record_i16(r, 14);
  for (std::size_t i = 0; i < 9; ++i) pose.kart_matrix[i] = record_i16(r, 396 + 2 * i);
  return pose;
}

// Both cameras go through the same conversion, and the pose holds copied numbers, not views into
// the session. That lets `lookahead_step` keep one pose while it steps the session on.
RenderPose pacing_render_pose(const sim::SimSession& session) {
  const auto cam_of = [](const sim::CameraView& view) {
    return cam_pose(view.race_camera.eye, view.race_camera.matrix);
  };
  std::optional<CamPose> cam2;
  if (session.camera2) cam2 = cam_of(*session.camera2);
  return render_pose_from_record(session.player().bytes, cam_of(session.camera1), cam2);
}

RenderFrame render_frame_from_record(std::span<const std::uint8_t> player_record,
                                     const CamPose& cam, const std::optional<CamPose>& cam2) {
  RenderFrame frame;
  // The pose is built first, so a record that is too short is fatal before it is copied. The copy
  // lets the frame outlive the span it was given.
  frame.pose = render_pose_from_record(player_record, cam, cam2);
  frame.record.assign(player_record.begin(), player_record.end());
  return frame;
}

void trace_row_pose(RenderPose& pose, const trace::Trace& trace, const trace::TraceRow& row) {
  std::array<std::int32_t, 9> m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = column_word(trace, row, fmt::format("m{}", i));

  std::int32_t present = 0;
  std::array<std::int32_t, 9> c{};
  std::array<std::int32_t, 3> eye{};
  // "cam_x" alone decides whether the camera columns are read. With it present, a missing "cam_y"
  // or "c4" simply reads as 0.
  if (trace::trace_column_index(trace, "cam_x")) {
    for (std::size_t j = 0; j < 9; ++j) c[j] = column_word(trace, row, fmt::format("c{}", j));
    eye = {column_word(trace, row, "cam_x"), column_word(trace, row, "cam_y"),
           column_word(trace, row, "cam_z")};
    // A matrix of nine zeros marks a row without a camera. With cam_x = 500 and c0 to c8 all 0 the
    // eye is still stored, but the pose says the camera is absent.
    present = std::any_of(c.begin(), c.end(), [](std::int32_t v) { return v != 0; }) ? 1 : 0;
  }

  pose.cam_present = present;
  pose.cam.eye = eye;
  pose.cam.matrix = c;
  pose.cam2_present = 0;
  pose.kart_position = {column_word(trace, row, "x"), column_word(trace, row, "y"),
                        column_word(trace, row, "z")};
  pose.kart_heading = column_word(trace, row, "heading");
  pose.kart_matrix = m;
}

// ---- look-ahead ----------------------------------------------------------------------------

std::vector<KartRecordEntry> pacing_kart_list(const sim::SimSession& session) {
  std::vector<KartRecordEntry> out;
  // A record for which `karts_entry` gives nothing is left out, so a position in this list is not
  // a slot number.
  for (const sim::SessionViewItem item : sim::session_view(session))
    if (auto entry = karts_entry(item.record, static_cast<std::uint8_t>(item.slot)))
      out.push_back(std::move(*entry));
  return out;
}

PadWord lookahead_pad(const LiveRace& race, const PadInput& input) {
  // The order of the tests is the priority: the hold beats a route, and a route beats the pad. The
  // bound is exclusive: with a hold until tick 90, tick 89 gets 0 and tick 90 gets real input.
  if (race.session.ticks < race.pad_hold_until) return 0;
  if (race.route_steps)
    return route_pad_at(*race.route_steps, race.pad_log.size() * session_vblanks(race.session));
  return static_cast<PadWord>(input.held[0] | input.pressed[0]);
}

bool lookahead_skipped(std::uint8_t course_id, const MenuState* menus) {
  // Without a menu state the course alone decides.
  return course_id == COURSE_ENDING || (menus != nullptr && menu_page_stills_lookahead(menus->page));
}

// The real session is stepped in place and then put back from a snapshot. Whatever the picture
// needs from either state must therefore be copied out before the session moves on, and no path
// may leave between the step and the restore.
void lookahead_step(engine::World& world, bool skip) {
  const PadInput& input = world.resource<PadInput>();
  if (!input.low_latency) return;
  if (skip) {
    // Dropping `valid` makes the first frame after the skip compute afresh, even if tick and pad
    // are unchanged. The empty frame replaces movers left from an earlier look-ahead.
    world.resource_mut<Lookahead>().valid = false;
    world.insert_resource(LookaheadFrame{});
    return;
  }
  // Taking the race for writing marks it changed, and what waits for a changed race (object
  // visibility, the banner) would redo its work every frame: it is taken only once a look-ahead
  // is going to write it.
  const RaceRes* seen = world.get_resource<RaceRes>();
  if (seen == nullptr) return;  // no race resources yet
  const auto* seen_live = std::get_if<std::unique_ptr<LiveRace>>(&seen->source);
  // A race from another source has no session to step, and the pointer itself may be empty.
  if (seen_live == nullptr || !*seen_live) return;
  const PadWord pad = lookahead_pad(**seen_live, input);
  const Lookahead& kept = world.resource<Lookahead>();
  // Several display frames can fall within one tick, and they share one look-ahead. A changed pad
  // within the same tick forces a new one, so a late press still reaches the picture.
  if (kept.valid && kept.tick == (*seen_live)->session.ticks && kept.pad == pad) return;

  RaceRes& res = world.resource_mut<RaceRes>();
  sim::SimSession& session = std::get<std::unique_ptr<LiveRace>>(res.source)->session;
  Lookahead& ahead = world.resource_mut<Lookahead>();
  // The key is stored before the outcome is known, so a failed step is not tried again until the
  // tick or the pad changes.
  ahead.valid = true;
  ahead.tick = session.ticks;
  ahead.pad = pad;
  // `latency_thresholds` uses this number as the newest sample the look-ahead contains.
  ahead.sample_seq = input.sample_seq;

  // Pose, kart list and record bytes of the present state are taken here, because the step below
  // overwrites the session they come from.
  const RenderPose pose_now = pacing_render_pose(session);
  std::vector<KartRecordEntry> list_now = pacing_kart_list(session);
  const std::span<const std::uint8_t> player = session.player().bytes;
  std::vector<std::uint8_t> record_now(player.begin(), player.end());

  const sim::SessionSnapshot snapshot = sim::session_snapshot(session);
  std::optional<RenderPose> pose_next;
  std::vector<KartRecordEntry> list_next;
  std::vector<std::uint8_t> record_next;
  LookaheadFrame frame_next;
  if (sim::session_step(session, pad)) {
    // The movers are read from the stepped session, so this has to happen before the restore.
    frame_next.frame = movers_frame(session);
    pose_next = pacing_render_pose(session);
    list_next = pacing_kart_list(session);
    const std::span<const std::uint8_t> stepped = session.player().bytes;
    record_next.assign(stepped.begin(), stepped.end());
  }
  // A failed step is no report: the driver reports failures of real ticks only.
  sim::session_restore(session, snapshot);
  // Inserted after a failed step as well: the default frame then takes the place of the previous
  // look-ahead's movers.
  world.insert_resource(std::move(frame_next));
  ahead.failed = !pose_next;
  // With the present state at both ends, the blend stands still for any fraction instead of mixing
  // in a half-made tick.
  if (!pose_next) {
    pose_next = pose_now;
    list_next = list_now;
    record_next = record_now;
  }

  res.pose_prev = pose_now;
  res.pose = *pose_next;
  res.record_prev = std::move(record_now);
  res.record = std::move(record_next);
  // The kart list goes along with the pose and the record, so that all three blend between the
  // same two states. The resource is optional.
  if (KartRecords* karts = world.get_resource_mut<KartRecords>()) {
    karts->previous = std::move(list_now);
    karts->current = std::move(list_next);
  }
}

void lookahead_show(engine::World& world) {
  // These checks come before the course row is read, so nothing is looked up when no look-ahead
  // can be wanted.
  if (!world.resource<PadInput>().low_latency || !world.has_resource<RaceRes>()) return;
  lookahead_step(world,
                 lookahead_skipped(courses_current_row().id, world.get_resource<MenuState>()));
}

// ---- latency log ---------------------------------------------------------------------------

double millis_between(engine::Duration from, engine::Duration to) {
  // Handling the reversed order first keeps the subtraction below from going negative.
  if (to <= from) return 0.0;
  const auto d = to - from;
  // Whole seconds and the rest are converted apart: 1.5 s becomes 1 + 500000000 / 1e9, times 1000
  // = 1500 ms.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

namespace {

// The value at trunc(share x (n - 1)) of an ascending list; NaN past its end (an empty list).
double at_share(const std::vector<double>& sorted, double share) {
  const double n = static_cast<double>(sorted.size());
  // No interpolation: with 20 values, share 0.95 gives trunc(18.05) = 18, the nineteenth value,
  // and share 1.0 gives 19, the largest.
  const double at = std::trunc(share * (n - 1.0));
  // Both tests are needed for an empty list. Share 1.0 gives -1 and fails the first; share 0.5
  // gives -0.5, which truncates to -0.0, passes the first and is caught by the second.
  if (!(at >= 0.0) || at >= n) return std::numeric_limits<double>::quiet_NaN();
  return sorted[static_cast<std::size_t>(at)];
}

double sum_of(const std::vector<double>& values) {
  // Adding to -0.0 leaves any value as it is, the sign of a zero included. An empty list returns
  // this start value.
  double sum = -0.0;
  for (const double v : values) sum += v;
  return sum;
}

}  // namespace

std::string frame_stats_line(std::vector<double> values) {
  std::ranges::sort(values);
  // An empty list is divided by 1 to avoid 0 / 0, so its mean is a zero while its percentiles are
  // NaN.
  const double divisor = values.empty() ? 1.0 : static_cast<double>(values.size());
  const double mean = sum_of(values) / divisor;
  return fmt::format("mean {} p50 {} p95 {} max {}", base::float_fixed(mean, 1),
                     base::float_fixed(at_share(values, 0.5), 1),
                     base::float_fixed(at_share(values, 0.95), 1),
                     base::float_fixed(at_share(values, 1.0), 1));
}

LatencyThresholds latency_thresholds(const PadInput& input, const Lookahead& lookahead, bool live) {
  // The braces follow the struct's order, `full` before `first`. The blend's older end is fully in
  // the picture at any fraction, the newer end only in part, so the older end's sample number is
  // the full one.
  if (input.low_latency && !lookahead.failed && live) return {input.tick_seq, lookahead.sample_seq};
  return {input.tick_seq_prev, input.tick_seq};
}

bool latency_frame(LatencyProbe& probe, LatencyThresholds thresholds, double fraction,
                   engine::Duration now) {
  // Counted during the warm-up too, because this number also tags the frames in the presentation
  // log.
  probe.frames += 1;
  // Frames 1 to 119 only count. Frame 120 starts the clock, so the warm-up is not part of the
  // duration.
  if (probe.frames < LATENCY_WARM_UP_FRAMES) return false;
  if (!probe.start) probe.start = now;
  // The first measured frame has no predecessor and adds no frame time.
  if (probe.last_frame) probe.frame_ms_list.push_back(millis_between(*probe.last_frame, now));
  probe.last_frame = now;

  std::vector<std::pair<std::size_t, double>> completed;
  for (std::size_t i = 0; i < probe.pending.size(); ++i) {
    PendingSample& p = probe.pending[i];
    const bool full = thresholds.full >= p.sample;
    // At fraction 0 the picture is purely the older end, so the newer one does not count yet. With
    // full 6, first 7 and fraction 0.4, sample 7 gets its first time now and completes once full
    // reaches 7. A sample that is full at once gets both times in this frame.
    if (!p.first_ms && (full || (thresholds.first >= p.sample && fraction > 0.0))) {
      p.first_ms = millis_between(p.pressed_at, now);
      p.first_frame = probe.frames;
    }
    if (full) completed.emplace_back(i, millis_between(p.pressed_at, now));
  }
  // Erased from the back, so the remaining indices stay right: with 0 and 2 completed, 2 goes
  // first and 0 still names the same sample.
  for (auto it = completed.rbegin(); it != completed.rend(); ++it) {
    // Copied, since the erase below destroys the entry.
    const PendingSample p = probe.pending[it->first];
    probe.pending.erase(probe.pending.begin() + static_cast<std::ptrdiff_t>(it->first));
    probe.presents.push_back({p.pressed_at, p.first_frame.value_or(probe.frames), probe.frames});
    probe.first_ms_list.push_back(p.first_ms.value_or(it->second));
    probe.full_ms_list.push_back(it->second);
  }
  // NaN or an endless duration never finishes.
  const double secs = now > *probe.start ? engine::secs_f64(now - *probe.start) : 0.0;
  return secs >= probe.duration;
}

std::string latency_line(LatencyProbe& probe, const LatencyReport& report) {
  std::map<std::uint64_t, engine::Duration> shown;
  {
    // Frames may still be presented on another thread, so the log is copied under its lock and the
    // matching runs without it.
    std::lock_guard lock(probe.frame_log->mutex);
    for (const auto& [frame, time] : probe.frame_log->entries) shown[frame] = time;
  }
  std::vector<double> p1;
  std::vector<double> p2;
  for (const PresentMatch& m : probe.presents) {
    const auto first = shown.find(m.first_frame);
    const auto full = shown.find(m.full_frame);
    // A press counts in both presentation lists or in neither. The press count in the line comes
    // from the probe's own list, so it can be higher than the number matched here.
    if (first == shown.end() || full == shown.end()) continue;
    p1.push_back(millis_between(m.pressed_at, first->second));
    p2.push_back(millis_between(m.pressed_at, full->second));
  }
  const std::vector<double>& frames = probe.frame_ms_list;
  const double n = static_cast<double>(frames.size());
  // Frames over their summed time: 60 frames totalling 1002 ms give 59.9. The lower bound keeps an
  // empty or zero sum from dividing by zero.
  const double fps = n / std::max(sum_of(frames) / 1000.0, 1e-9);
  std::vector<double> sorted = frames;
  std::ranges::sort(sorted);
  return fmt::format(
      "LATENCY-LOG logic {} Hz, low_latency {}, render_latency {}: {} presses; sample -> first "
      "frame showing it (ms): {}; sample -> shown at full weight (ms): {}; sample -> present "
      "call, first frame (ms): {}; sample -> present call, full weight (ms): {}; frame (ms): {}; "
      "fps {}, frame p99 {} ms",
      report.logic_hz, report.low_latency, report.render_normal ? "normal" : "low",
      probe.first_ms_list.size(), frame_stats_line(probe.first_ms_list),
      frame_stats_line(probe.full_ms_list), frame_stats_line(std::move(p1)),
      frame_stats_line(std::move(p2)), frame_stats_line(frames), base::float_fixed(fps, 1),
      base::float_fixed(at_share(sorted, 0.99), 2));
}

namespace {

bool race_is_live(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  // Tests only which kind of source is held; `live_race` returns the pointer inside, which can
  // still be null.
  return race != nullptr && std::holds_alternative<std::unique_ptr<LiveRace>>(race->source);
}

const LiveRace* live_race(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return nullptr;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
  return live != nullptr ? live->get() : nullptr;
}

}  // namespace

void latency_log(engine::World& world) {
  LatencyProbe& probe = world.resource_mut<LatencyProbe>();
  const PadInput& input = world.resource<PadInput>();
  const Lookahead& lookahead = world.resource<Lookahead>();
  const bool live = race_is_live(world);
  const double fraction = world.resource<engine::FixedTime>().overstep_fraction_f64();
  const engine::Duration now = world.resource<engine::TimeSource>().now();
  if (!latency_frame(probe, latency_thresholds(input, lookahead, live), fraction, now)) return;

  LatencyReport report;
  const LiveRace* race = live_race(world);
  // 30 is also what gets reported when no live race exists at the end.
  report.logic_hz = race != nullptr && race->session.race.hz60 != 0 ? 60 : 30;
  report.low_latency = input.low_latency;
  const Settings* settings = world.get_resource<Settings>();
  report.render_normal =
      settings != nullptr && settings_str(*settings, "render_latency") == "normal";
  fmt::print(stderr, "{}\n", latency_line(probe, report));
  world.send(engine::AppExit::success());
}

// ---- the plugin ------------------------------------------------------------------------------

void pacing_plugin(engine::App& app) {
  const Settings* settings = app.world().get_resource<Settings>();
  const std::optional<std::string> low =
      settings != nullptr ? settings_str(*settings, "low_latency") : std::nullopt;
  PadInput input;
  // An absent setting and one that does not parse both leave low latency on.
  input.low_latency = (low ? settings_parse_bool(*low) : std::nullopt).value_or(true);
  app.insert_resource(input);
  app.insert_resource(Lookahead{});
  app.add_system(engine::schedules::PRE_UPDATE, "input_sample", input_sample)
      .after(engine::sets::INPUT);
  // Runs after the fixed steps, so the look-ahead starts from the newest tick and not from one
  // about to be replaced.
  app.add_system(engine::schedules::RUN_FIXED_MAIN_LOOP, "lookahead_show", lookahead_show)
      .in_set(engine::sets::AFTER_FIXED_MAIN_LOOP);

  const std::optional<std::string> value = args_value("--latency-log");
  const std::optional<double> duration = value ? base::parse_f64(*value) : std::nullopt;
  // Without a readable duration no probe is created, and normal runs pay nothing for it.
  if (!duration) return;

  LatencyProbe probe;
  probe.duration = *duration;
  probe.seed = engine::process_id();
  if (app.world().has_resource<engine::render::AfterPresent>()) {
    // The hook gets its own copy of the clock, so it can read the time without the world. Its
    // readings are compared with the times of the presses.
    const engine::TimeSource clock = app.world().resource<engine::TimeSource>();
    engine::render::add_after_present(
        app, [log = probe.frame_log, clock](engine::World& world) -> std::function<void()> {
          // The frame's number goes with the frame: the render thread may draw it a frame late.
          const std::uint64_t frame = world.resource<LatencyProbe>().frames;
          return [log, clock, frame] {
            const engine::Duration now = clock.now();
            std::lock_guard lock(log->mutex);
            log->entries.emplace_back(frame, now);
          };
        });
  }
  // The frame times are only meaningful if frames keep coming without window events.
  app.insert_resource(engine::WindowUpdateModes::continuous());
  // Moved in after the hook took its copy of the shared log pointer, so the hook and the probe
  // still use one log.
  app.insert_resource(std::move(probe));
  app.add_system(engine::schedules::LAST, "latency_log", latency_log);
}

}  // namespace gw::game
