// libs/sim/title.hpp: the title screen's live scene: the vehicles and characters its karts are
// made from, the kart characters and kart hand-off that the respawn shares with the session and
// the front end, and the bouncing markers that jump when a kart or an item passes close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/dat.hpp"
#include "assets/mdl.hpp"
#include "disc/lib.hpp"
#include "sim/kart.hpp"
#include "sim/vehicle.hpp"
#include "sim/world.hpp"

namespace gw::sim {

struct RaceContext;
struct SimSession;

inline constexpr std::size_t TITLE_VEHICLES = 48;
inline constexpr std::size_t TITLE_CHARACTERS = 25;
inline constexpr std::size_t TITLE_MARKERS = 20;
/// Marker i owns the DAT special slots TITLE_MARKER_SLOT + 2i and the one after it.
inline constexpr std::size_t TITLE_MARKER_SLOT = 104;

// The marker step's numbers: the kick speeds, the closeness test (|dx| <= reach x,
// |dz| < reach z), gravity per VBlank, the fall speed cap and the speed below which a marker
// standing at height 0 counts as at rest.
inline constexpr std::int16_t MARKER_KART_KICK = -1536;
inline constexpr std::int16_t MARKER_ITEM_KICK = -1024;
inline constexpr std::uint32_t MARKER_REACH_X = 0x3FFF;
inline constexpr std::uint32_t MARKER_REACH_Z = 0x8000;
inline constexpr std::int32_t MARKER_GRAVITY = 48;
inline constexpr std::int32_t MARKER_SPEED_CAP = 0x6000;
inline constexpr std::int16_t MARKER_REST_SPEED = 64;

/// A value shared between the session's tick, the title respawn and the front end's title
/// systems, behind its own mutex. It is reached only through `with`, which holds the lock for
/// exactly one small operation, so no caller ever holds two of the scene's locks at once.
template <typename T>
class TitleShared {
 public:
  /// Runs `f` on the value under the lock and returns its result by value.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

/// A vehicle the title karts can drive: its template fitted to its model. `record` is
/// meaningless when not `present`.
struct TitleVehicle {
  bool present = false;
  VehicleRecord record{};
  bool operator==(const TitleVehicle&) const = default;
};

/// A character model the title karts can wear.
struct TitleCharacter {
  std::array<std::int32_t, 3> anchor{};  // header bytes 4..15 of the model's first part
  std::string path;                      // the model's file on the disc
  bool operator==(const TitleCharacter&) const = default;
};

/// A marker's x and z, or a kart's or an item's.
using MarkerPoint = std::array<std::int32_t, 2>;

/// Four parallel lists, one entry per marker.
struct TitleMarkers {
  /// x and z of the marker's course object times 32 (wrapping); 0, 0 without an object.
  std::array<MarkerPoint, TITLE_MARKERS> positions{};
  /// Height offset: 0 at rest, negative while in the air.
  std::array<std::int32_t, TITLE_MARKERS> heights{};
  /// Vertical speed per VBlank: 0 at rest.
  std::array<std::int16_t, TITLE_MARKERS> speeds{};
  /// The marker's two course objects (indices into the DAT's objects), each possibly none.
  std::array<std::array<std::optional<std::size_t>, 2>, TITLE_MARKERS> objects{};
  bool operator==(const TitleMarkers&) const = default;
};

/// The title course's scene, shared by the session (the world's `scene_share`), its snapshots
/// and the front end. The vehicles, model names and anchors never change after creation; the
/// three shared members change under their own locks.
struct TitleScene {
  std::array<TitleVehicle, TITLE_VEHICLES> vehicles{};
  /// The model file the executable names for each vehicle the title may use; kept even when
  /// the model could not be used.
  std::array<std::optional<std::string>, TITLE_VEHICLES> vehicle_models{};
  /// The characters whose model loaded.
  std::array<std::optional<TitleCharacter>, TITLE_CHARACTERS> character_models{};
  /// The character of every kart slot on the course; empty at creation.
  TitleShared<std::vector<std::uint8_t>> kart_characters;
  /// The kart most recently built by the title respawn, until the tick takes it.
  TitleShared<std::optional<KartEntry>> kart_handoff;
  TitleShared<TitleMarkers> title_markers;
};

/// True when vehicle `vehicle` has a fitted record in the scene.
bool title_vehicle_present(const TitleScene& scene, std::uint8_t vehicle);

/// The parts of the model file at `path`, or none when it cannot be read or parsed.
std::optional<std::vector<assets::MdlPart>> scene_model_load(const disc::DiscImage& disc,
                                                             std::string_view path);

/// Builds the scene of the title course from the disc and the loaded world. Failures: the
/// template routine's text; reading the course's DAT, the display text of the disc error
/// ("track: no such file on disc"); parsing it, the debug text of the asset error
/// (`Error { offset: 0, msg: "…" }`); "{path}: the model has no parts" for a character model
/// that parses without parts.
/// Missing, unreadable or unfitting vehicle and character models only leave their entries out.
std::expected<std::shared_ptr<TitleScene>, std::string> title_scene_new(const disc::DiscImage& disc,
                                                                        const CourseWorld& world);

/// The markers at rest on the objects of the DAT's special slots 104..143 (missing slots count
/// as empty).
TitleMarkers title_markers_new(const assets::CourseDat& dat);

/// One tick of the markers: markers at rest are kicked by the first close kart, else by the
/// first close item, then every marker falls and bounces for max(vblanks, 1) VBlanks.
void title_markers_tick(TitleMarkers& markers, std::span<const MarkerPoint> kart_points,
                        std::span<const MarkerPoint> item_points, std::uint32_t vblanks);

/// For each marker in order and each of its objects that is present: the object index and the
/// marker's height >> 5 (arithmetic), by which the title screen lifts the object.
std::vector<std::pair<std::size_t, std::int32_t>> title_scene_points(const TitleMarkers& markers);

// --- the respawn of an eliminated title kart ---------------------------------------------------

/// Where the respawn's debug line goes; empty: nowhere.
using TitleDebugSink = std::function<void(std::string_view line)>;

/// The process's sink: a writer to the standard error stream when GW_TITLE_DEBUG is set (the
/// environment is read once, on the first call), else empty.
const TitleDebugSink& title_debug_sink();

/// The respawn's start variants and puff.
inline constexpr std::uint8_t RESPAWN_PUFF_KIND = 17;
inline constexpr std::int32_t RESPAWN_PUFF_SIZE = 384;
inline constexpr std::int32_t RESPAWN_PUFF_LIFE = 32;

/// A new kart for slot `slot` of the title course: a character and a vehicle drawn from
/// `rand_seed` past the characters of `characters`, a start variant from the race's byte stream
/// (the executable byte modulo the list length), the kart set up on that variant with the list
/// length as the racer count, and a puff at its position. Returns the kart and the models it
/// was made from. Faults of the tick: an empty list (the division
/// fault), "loaded character" / "loaded vehicle" when the drawn one has no model in the scene,
/// and the draw's own text when nothing can be drawn. With a sink, writes "title respawn: kart
/// {slot} -> character {c} vehicle {v} at [x, y, z]".
/// A kart made mid-race: its state and the models it was made from.
struct KartSpawn {
  KartState kart;
  KartEntry entry;
};

KartSpawn title_respawn_kart(const TitleScene& scene, std::span<const std::uint8_t> characters,
                             std::uint8_t slot, RaceContext& race, const SimSession& session,
                             std::uint32_t& rand_seed, const TitleDebugSink& debug);

/// The respawn of a kart eliminated on the title course: nothing off the title course, without
/// the session's title scene, or when the kart's slot lies outside the scene's kart characters.
/// Otherwise the kart's whole state is replaced by a new kart (title_respawn_kart), the slot's
/// character is written back into `kart_characters` and the new kart's models replace
/// `kart_handoff`; each of the two is locked on its own, never both at once.
void title_respawn(KartState& kart, RaceContext& race, const SimSession& session,
                   std::uint32_t& rand_seed, const TitleDebugSink& debug = title_debug_sink());

}  // namespace gw::sim
