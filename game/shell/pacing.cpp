// game/shell/pacing.cpp: render poses from kart records and from trace rows.
#include "shell/pacing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/fault.hpp"
#include "sim/queries.hpp"
#include "sim/session.hpp"

namespace gw::game {
namespace {

// The low 32 bits of a named column's value, 0 when the trace has no such column.
std::int32_t column_word(const trace::Trace& trace, const trace::TraceRow& row,
                         const std::string& name) {
  const auto index = trace::trace_column_index(trace, name);
  if (!index) return 0;
  if (*index >= row.values.size())
    base::fatal(
        fmt::format("trace row of tick {} has {} values: column \"{}\" (number {}) is "
                    "past its end",
                    row.tick, row.values.size(), name, *index));
  return static_cast<std::int32_t>(row.values[*index]);
}

std::atomic<std::uint8_t>& split_screen_cell() {
  static std::atomic<std::uint8_t> cell{0};
  return cell;
}

}  // namespace

std::int32_t record_i32(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{r[at]} | (std::uint32_t{r[at + 1]} << 8) |
                                   (std::uint32_t{r[at + 2]} << 16) |
                                   (std::uint32_t{r[at + 3]} << 24));
}

std::int16_t record_i16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

std::uint8_t split_screen_flag() { return split_screen_cell().load(std::memory_order_relaxed); }

void split_screen_flag_set(std::uint8_t value) {
  split_screen_cell().store(value, std::memory_order_relaxed);
}

CamPose cam_pose(const std::array<std::int32_t, 3>& eye,
                 const std::array<std::int16_t, 9>& matrix) {
  CamPose out;
  out.eye = eye;
  std::copy(matrix.begin(), matrix.end(), out.matrix.begin());
  return out;
}

RenderPose render_pose_from_record(std::span<const std::uint8_t> r, const CamPose& cam,
                                   const std::optional<CamPose>& cam2) {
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

RenderPose pacing_render_pose(const sim::SimSession& session) {
  const auto cam_of = [](const sim::CameraView& view) {
    return cam_pose(view.race_camera.eye, view.race_camera.matrix);
  };
  std::optional<CamPose> cam2;
  if (session.camera2) cam2 = cam_of(*session.camera2);
  return render_pose_from_record(sim::session_view(session).player_record, cam_of(session.camera1),
                                 cam2);
}

RenderFrame render_frame_from_record(std::span<const std::uint8_t> player_record,
                                     const CamPose& cam, const std::optional<CamPose>& cam2) {
  RenderFrame frame;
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
  if (trace::trace_column_index(trace, "cam_x")) {
    for (std::size_t j = 0; j < 9; ++j) c[j] = column_word(trace, row, fmt::format("c{}", j));
    eye = {column_word(trace, row, "cam_x"), column_word(trace, row, "cam_y"),
           column_word(trace, row, "cam_z")};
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

void pacing_plugin(engine::App&) {}

}  // namespace gw::game
