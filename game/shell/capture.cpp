// game/shell/capture.cpp: capture replay.
#include "shell/capture.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "karts/karts.hpp"
#include "services/settings.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "sim/kart.hpp"

namespace gw::game {
namespace {

// Frames compared per tick while looking for the next clock step.
constexpr int CAPTURE_ADVANCE_MAX = 3;
// The clock is read as one i32, so a region has to hold all four bytes for a frame to have a
// clock.
constexpr std::uint64_t CLOCK_BYTES = 4;

std::vector<std::int64_t> json_array_collect(std::string_view inner) {
  std::vector<std::int64_t> out;
  std::size_t at = 0;
  // The loop also runs once with `at` equal to the size, where substr still gives a valid empty
  // piece. For "1, -2" the pieces are "1", an empty one at the space and "-2"; a number with a
  // point such as 1.5 reads as 1 and 5.
  while (at <= inner.size()) {
    std::size_t end = at;
    while (end < inner.size() && (inner[end] == '-' || (inner[end] >= '0' && inner[end] <= '9')))
      ++end;
    if (const auto v = base::parse_int<std::int64_t>(inner.substr(at, end - at))) out.push_back(*v);
    at = end + 1;
  }
  return out;
}

// A frame's clock word; none when no region holds it. Equal clocks compare equal, also both none.
std::optional<std::int32_t> clock_word(const CaptureRun& run, std::span<const std::uint8_t> frame) {
  const auto range = capture_range(run, frame, CAPTURE_CLOCK, CLOCK_BYTES);
  if (!range) return std::nullopt;
  return record_i32(*range, 0);
}

// The frame after `index` whose clock differs from `clock`, at most three frames on; stops at the
// last frame and before a frame that cannot be read.
std::uint64_t capture_advance(CaptureRun& run, std::uint64_t index,
                              const std::optional<std::int32_t>& clock) {
  // `h` is the last frame that could be read, and it moves before the clocks are compared, so the
  // frame with the new clock is itself the result. From index 0, clocks 10, 10, 11 give 2; clocks
  // 10, 10, 10, 10, 11 give 3, still on the old clock, and the next tick searches on from there.
  std::uint64_t h = index;
  for (int i = 0; i < CAPTURE_ADVANCE_MAX; ++i) {
    const std::uint64_t l = h + 1;
    if (l >= run.vb.size()) break;
    const auto frame = capture_read_frame(run, l);
    if (!frame) break;
    h = l;
    if (clock_word(run, *frame) != clock) break;
  }
  return h;
}

// The camera's eye (three i32 at 40) and matrix (nine i16 at 0), the kart from its record.
RenderPose capture_pose(std::span<const std::uint8_t> camera, std::span<const std::uint8_t> r) {
  CamPose cam;
  for (std::size_t i = 0; i < 3; ++i) cam.eye[i] = record_i32(camera, 40 + 4 * i);
  for (std::size_t i = 0; i < 9; ++i) cam.matrix[i] = record_i16(camera, 2 * i);
  return render_pose_from_record(r, cam, std::nullopt);
}

}  // namespace

std::vector<std::int64_t> json_number_list(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(fmt::format("\"{}\"", key));
  if (at == std::string_view::npos) return {};
  const std::size_t open = text.find('[', at);
  if (open == std::string_view::npos) return {};
  // The bracket at `open` raises the depth to 1, so a ']' cannot take it below zero, and only the
  // one that closes the outer array brings it to 0. For [[1,2],[3,4]] the slice handed on is
  // [1,2],[3,4], which flattens to 1, 2, 3, 4.
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0)
      return json_array_collect(text.substr(open + 1, i - open - 1));
  }
  return {};
}

std::expected<CaptureRun, std::string> capture_open(const std::filesystem::path& dir) {
  const std::filesystem::path meta_path = dir / "meta.json";
  const auto meta = base::read_text_file(meta_path);
  if (!meta)
    return std::unexpected(
        fmt::format("{}: {}", meta_path.string(), base::io_error_text(meta.error())));
  CaptureRun run;
  const std::vector<std::int64_t> regions = json_number_list(*meta, "regions");
  // The flattened list is read as address, length pairs. Testing i + 1 leaves out an odd last
  // number and copes with an empty list.
  for (std::size_t i = 0; i + 1 < regions.size(); i += 2) {
    const CaptureRegion region{static_cast<std::uint32_t>(regions[i]),
                               static_cast<std::uint64_t>(regions[i + 1])};
    // A negative length casts to at least 2^63, so it either overflows this sum or leaves a frame
    // size that the comparison with the file size below turns down.
    if (__builtin_add_overflow(run.frame_size, region.length, &run.frame_size))
      return std::unexpected(
          fmt::format("{}: the region lengths add up past 2^64 bytes", meta_path.string()));
    run.regions.push_back(region);
  }
  // Entry i belongs to frame i, and the size of this list, not of frames.bin, bounds the frame
  // index during replay; a listed frame beyond the file's end is caught when it is read.
  run.vb = json_number_list(*meta, "vb");

  const std::filesystem::path frames_path = dir / "frames.bin";
  run.frames_file = std::make_unique<std::ifstream>(frames_path, std::ios::binary);
  if (!*run.frames_file)
    return std::unexpected(fmt::format("{}: {}", frames_path.string(),
                                       std::error_code(errno, std::generic_category()).message()));
  std::error_code ec;
  const std::uintmax_t file_size = std::filesystem::file_size(frames_path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", frames_path.string(), ec.message()));
  if (run.frame_size > file_size)
    return std::unexpected(fmt::format("{}: a frame of {} bytes is larger than {} ({} bytes)",
                                       meta_path.string(), run.frame_size, frames_path.string(),
                                       file_size));
  return run;
}

std::optional<std::vector<std::uint8_t>> capture_read_frame(CaptureRun& run, std::uint64_t i) {
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(i, run.frame_size, &offset)) return std::nullopt;
  std::ifstream& file = *run.frames_file;
  // A read that failed earlier leaves its error flags set, and seekg and read would then fail for
  // every later frame too.
  file.clear();
  file.seekg(0, std::ios::end);
  // On failure tellg returns -1, which the cast turns into a huge value, so the `!file` test has
  // to come before `end` is used.
  const auto end = static_cast<std::uint64_t>(file.tellg());
  // Comparing `offset` with `end` first keeps end - offset from wrapping. With frames of 100 bytes
  // and a file of 250, frame 1 is read, while frame 2 starts at 200 with 50 bytes left and gives
  // none.
  if (!file || offset > end || run.frame_size > end - offset) return std::nullopt;
  std::vector<std::uint8_t> bytes(run.frame_size);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) return std::nullopt;
  return bytes;
}

std::optional<std::span<const std::uint8_t>> capture_range(const CaptureRun& run,
                                                           std::span<const std::uint8_t> frame,
                                                           std::uint32_t address, std::uint64_t n) {
  // A frame holds the regions' bytes back to back in list order, so `passed` is where the current
  // region starts in it. With regions 0x1000 of 0x100 bytes and 0x5000 of 0x40, address 0x5010
  // lies at 0x100 + 0x10 = 0x110. The span returned views `frame` and lasts only as long as its
  // bytes.
  std::uint64_t passed = 0;
  const std::uint64_t a = address;
  for (const CaptureRegion& r : run.regions) {
    const std::uint64_t start = r.address;
    // Region ends are compared without overflow: a region runs to start + length.
    if (start <= a && a + n - start <= r.length) {
      const std::uint64_t at = passed + (a - start);
      if (at > frame.size() || n > frame.size() - at) return std::nullopt;
      return frame.subspan(at, n);
    }
    passed += r.length;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint8_t, std::span<const std::uint8_t>>> capture_kart_record(
    const CaptureRun& run, std::span<const std::uint8_t> frame, std::uint8_t slot) {
  const auto at = CAPTURE_KARTS + static_cast<std::uint32_t>(sim::RECORD_SIZE) * slot;
  const auto range = capture_range(run, frame, at, sim::RECORD_SIZE);
  if (!range) return std::nullopt;
  return std::pair{slot, *range};
}

void capture_insert_from_args(engine::App& app) {
  const auto dir = args_value("--replay-capture");
  if (!dir) return;
  auto run = capture_open(*dir);
  if (!run)
    base::fatal(fmt::format("open --replay-capture DIR (meta.json, frames.bin): {}", run.error()));
  app.insert_resource(std::move(*run));
}

void capture_step(engine::World& world) {
  CaptureRun* run = world.get_resource_mut<CaptureRun>();
  if (run == nullptr) return;
  if (KartRecords* records = world.get_resource_mut<KartRecords>()) records->frozen = true;
  // No listed frame: nothing to show, as with a frame that cannot be read.
  if (run->vb.empty()) return;
  const auto shown = capture_read_frame(*run, run->index);
  if (!shown) return;
  // The search looks for a clock other than that of the frame at the present index. Its result is
  // used only once app ticks have begun, so on tick 0, or without a race resource, the index
  // stays.
  const std::uint64_t next = capture_advance(*run, run->index, clock_word(*run, *shown));

  const RaceRes* race = world.get_resource<RaceRes>();
  const std::uint64_t app_tick = race != nullptr ? race->app_tick : 0;
  if (app_tick != 0) run->index = next;
  const auto frame = capture_read_frame(*run, run->index);
  if (!frame) return;
  run->shown_vb = run->vb[run->index];
  if (args_contains(args_current(), "--capture-log"))
    std::fputs(fmt::format("capture tick {} vb {}\n", app_tick, run->shown_vb).c_str(), stderr);

  std::vector<KartRecordEntry> karts;
  for (std::uint8_t s = 0; s < CAPTURE_KART_SLOTS; ++s)
    if (const auto kart = capture_kart_record(*run, *frame, s))
      if (auto entry = karts_entry(kart->second, kart->first)) karts.push_back(std::move(*entry));
  // Taken from the first entry, the lowest slot that gave one, and copied here because `karts` is
  // moved into the resource below.
  std::optional<std::vector<std::uint8_t>> player;
  if (!karts.empty()) {
    const auto& bytes = karts.front().bytes.bytes;
    player.emplace(bytes.begin(), bytes.end());
  }
  if (KartRecords* records = world.get_resource_mut<KartRecords>()) {
    records->previous = std::move(records->current);
    records->current = std::move(karts);
  }

  const auto camera = capture_range(*run, *frame, CAPTURE_CAMERA, CAPTURE_CAMERA_BYTES);
  // The kart lists are already updated at this point; without a camera, a player record or a race
  // resource only the race's pose and record are left as they were.
  if (!camera || !player || race == nullptr) return;
  RaceRes& out = world.resource_mut<RaceRes>();
  out.pose_prev = out.pose;
  out.pose = capture_pose(*camera, *player);
  out.record_prev = std::move(out.record);
  out.record = std::move(player);
}

}  // namespace gw::game
