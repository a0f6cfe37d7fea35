// libs/sim/director.hpp: the camera director: one step of a race camera: the camera mode chosen
// from the race's state, the eye's target and easing, the chase camera's ground clearance, the
// aim and the view matrix. The session reaches in through CameraServices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/camera.hpp"
#include "sim/tables.hpp"
#include "sim/watch.hpp"

namespace gw::sim {

struct StuntLists;
struct CourseWorld;

// Camera modes.
inline constexpr std::uint16_t CAM_CHASE = 0;
inline constexpr std::uint16_t CAM_ORBIT = 1;
inline constexpr std::uint16_t CAM_TRACKSIDE = 2;
inline constexpr std::uint16_t CAM_TRACK_SECTION = 3;
inline constexpr std::uint16_t CAM_EVENT_FIRST = 5;
inline constexpr std::uint16_t CAM_EVENT_SECOND = 6;
inline constexpr std::uint16_t CAM_EVENT_THIRD = 7;
inline constexpr std::uint16_t CAM_ARENA_SWING = 9;
inline constexpr std::uint16_t CAM_START = 10;
inline constexpr std::uint16_t CAM_OBJECT_ORBIT = 11;
inline constexpr std::uint16_t CAM_OVERHEAD = 12;

/// What the session gives the director for one step.
struct DirectorInput {
  KartView kart;  // the followed kart, trail_valid 1
  std::uint8_t ev_flag = 0;
  std::int32_t ev_y = 0;  // world units / 32
  std::int32_t ev_z = 0;  // world units / 32
  std::int32_t ev_depth = 0;
  std::int8_t ev_row = 0;
  std::int8_t ev_col = 0;
  std::uint8_t ev_lane = 0;
  std::int32_t vblanks = 2;
  std::int32_t countdown = 0;
  std::int32_t event = 0;  // 29 and 30 are the special events
  Point3 fixed_eye{};
  std::int16_t start_threshold = 0;
  std::int16_t laps = 0;
  std::int16_t challenge = 0;
  std::uint16_t game_mode = 0;
  std::int16_t kart_count = 1;
  std::uint8_t alt_view = 0;
  std::uint8_t challenge_event = 0;
  std::uint8_t attract = 0;
  std::int8_t overhead = 0;
  std::int8_t ev_param = 0;
  std::optional<KartView> other_kart;  // framed by the start view, trail_valid 0
  Watched watched;
};

/// The ground under a point as the camera needs it (world units).
struct GroundSummary {
  bool found = false;
  std::int32_t floor_y = 0;
  bool below_found = false;
  std::int32_t below_y = 0;
  bool special_found = false;
  std::int32_t special_y = 0;
  std::int32_t water_y = 0;
  bool operator==(const GroundSummary&) const = default;
};

/// A place on the computer drivers' path.
struct PathPlace {
  std::uint16_t path = 0;
  std::uint16_t node = 0;
  bool operator==(const PathPlace&) const = default;
};

/// The two track edges beside a point (world units) and the point's place between them.
struct TrackSection {
  Point3 a{};
  Point3 b{};
  std::int16_t ratio = 0;
  bool operator==(const TrackSection&) const = default;
};

/// An arena view: where the eye stands and where it looks (world units).
struct ArenaView {
  Point3 eye{};
  Point3 look{};
  bool operator==(const ArenaView&) const = default;
};

/// The session's operations the director calls.
class CameraServices {
 public:
  virtual ~CameraServices() = default;
  virtual GroundSummary ground_probe(std::int32_t x, std::int32_t y, std::int32_t z) = 0;
  /// The next PsRand value, 0..32767.
  virtual std::uint32_t rand() = 0;
  /// The path place `steps` nodes on from (path, node); `alternate` picks the second path rule.
  virtual std::optional<PathPlace> path_step(std::uint16_t path, std::uint16_t node,
                                             std::int32_t steps, bool alternate) = 0;
  /// A path node's point, world units / 32.
  virtual Point3 path_node_position(std::uint16_t path, std::uint16_t node) = 0;
  /// The next signed byte at the race context's random cursor.
  virtual std::int8_t table_byte() = 0;
  /// 0 without a camera path of kind 11, 1 with one but none of kind 10, 2 with both.
  virtual std::int32_t orbit_paths() = 0;
  /// The point of the course's camera path of `kind` at a 15-bit phase, world units.
  virtual Point3 camera_path_position(std::int16_t kind, std::int32_t phase) = 0;
  /// True only for kind 22 when such a path exists.
  virtual bool has_camera_path(std::int16_t kind) = 0;
  /// The track edges beside (x, z), world units / 32, in section `section`.
  virtual std::optional<TrackSection> track_section(std::int32_t x, std::int32_t z,
                                                    std::int16_t section) = 0;
  /// The arena view for a 16-bit angle argument.
  virtual std::optional<ArenaView> arena_view(std::uint32_t angle) = 0;
  /// The two camera words of the executable (0x800B078A, 0x800B078C).
  virtual std::array<std::int32_t, 2> exe_pair() = 0;
  /// Asks the session to write a and b into the followed kart's record 1192 and 1193.
  virtual void set_kart_bytes(std::uint8_t a, std::uint8_t b) = 0;
};

/// One director step on `cam`. Situations the game has but the system does not reproduce stop
/// the tick with "camera: unreachable in scope: {detail}".
void camera_director(RaceCamera& cam, const DirectorInput& in, const TrigTables& t,
                     CameraServices& services);

/// The session's services for one director call, on the course world, the course's stunt lists,
/// the session's random seed and the race context's random-table cursor.
class SessionCameraServices final : public CameraServices {
 public:
  /// With `hold` set every `rand` of this call reads the seed without advancing it.
  SessionCameraServices(const CourseWorld& world, const StuntLists& stunt, std::uint32_t& seed,
                        std::uint32_t& cursor, bool hold);

  GroundSummary ground_probe(std::int32_t x, std::int32_t y, std::int32_t z) override;
  std::uint32_t rand() override;
  std::optional<PathPlace> path_step(std::uint16_t path, std::uint16_t node, std::int32_t steps,
                                     bool alternate) override;
  Point3 path_node_position(std::uint16_t path, std::uint16_t node) override;
  std::int8_t table_byte() override;
  std::int32_t orbit_paths() override;
  Point3 camera_path_position(std::int16_t kind, std::int32_t phase) override;
  bool has_camera_path(std::int16_t kind) override;
  std::optional<TrackSection> track_section(std::int32_t x, std::int32_t z,
                                            std::int16_t section) override;
  std::optional<ArenaView> arena_view(std::uint32_t angle) override;
  std::array<std::int32_t, 2> exe_pair() override;
  void set_kart_bytes(std::uint8_t a, std::uint8_t b) override;

  /// The bytes the director asked to write into the followed kart (record 1192, 1193).
  const std::optional<std::array<std::uint8_t, 2>>& kart_bytes() const { return kart_bytes_; }

 private:
  const CourseWorld& world_;
  const StuntLists& stunt_;
  std::uint32_t& seed_;
  std::uint32_t& cursor_;
  bool hold_;
  std::optional<std::array<std::uint8_t, 2>> kart_bytes_;
};

/// The session's `track_section` on a stunt course: the gate ribbon's left and right rail points
/// level with (x, z) (world units / 32) in gate `section`, and how far along the gate the point
/// lies (0..128) as the ratio; nothing without a valid ribbon.
std::optional<TrackSection> stunt_track_section(const StuntLists& lists, const TrigTables& t,
                                                std::int32_t x, std::int32_t z,
                                                std::int16_t section);

/// The session's `arena_view`: the ribbon's left rail point at the argument's 15-bit phase is the
/// eye and the right rail point the look point; nothing without a valid ribbon or past its end.
std::optional<ArenaView> stunt_arena_view(const StuntLists& lists, std::uint32_t angle);

}  // namespace gw::sim
