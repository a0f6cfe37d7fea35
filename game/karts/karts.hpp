// game/karts/karts.hpp: the kart rendering's records and rigs: the kart records of the newest
// and the previous tick (and their refresh when no live race writes them), the model source the
// rigs are read from, the components that mark a rig's entities, and the set-up that spawns one
// rig per kart and despawns the rigs of karts that are gone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "assets/mdl.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "karts/kartmodel.hpp"
#include "karts/psxfx.hpp"
#include "scene/psxmesh.hpp"
#include "sim/kart.hpp"

namespace gw::game {

struct RenderPose;

// ---- kart records ------------------------------------------------------------------------------

/// One kart of one tick: its 1284-byte record (the one copy every drawing reads by offset), and
/// its identity: which kart it is (0 the player's, 1.. the session's other karts in list order,
/// menu scenes their own numbers) and the record's character (1202) and vehicle (1201, 255 none)
/// model numbers.
// The record's named fields overlay its bytes through zero-length leads, which the pedantic
// check objects to wherever the record is a member.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct KartRecordEntry {
  sim::KartRecord bytes;
  std::uint8_t slot = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
};
#pragma GCC diagnostic pop

/// The karts of the newest tick and of the tick before. While `frozen` is set the tick driver
/// owns the lists and `karts_spawn` leaves them alone.
struct KartRecords {
  std::vector<KartRecordEntry> current;
  std::vector<KartRecordEntry> previous;
  bool frozen = false;
};

/// The one rule every writer makes an entry by: none for a record shorter than 1284 bytes.
std::optional<KartRecordEntry> karts_entry(std::span<const std::uint8_t> record, std::uint8_t slot);

/// The boot list's set-up: an empty KartRecords (both lists empty, not frozen).
void karts_records_setup(engine::World& world);

// ---- model source
// --------------------------------------------------------------------------------

/// The executable's model name tables (PlayStation addresses; entry i is the pointer at +4i).
inline constexpr std::uint32_t KART_VEHICLE_TABLE = 0x800AD10C;
inline constexpr std::uint32_t KART_CHARACTER_TABLE = 0x800AD1CC;
inline constexpr std::uint8_t KART_NO_VEHICLE = 255;

/// What the kart rigs are made from, inserted by each course load: a disc image of its own, the
/// executable's bytes, the course's model material table, and the rigs built so far by
/// (character, vehicle).
struct KartModelSource {
  disc::DiscImage disc;
  std::vector<std::uint8_t> exe;
  std::array<MaterialEntry, 32> materials{};
  std::map<std::pair<std::uint8_t, std::uint8_t>, KartRig> rigs;
  /// The (slot, character, vehicle) whose missing model has been reported: the models are tried
  /// again every frame, the report is made once.
  std::set<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> reported_missing;
};

/// The disc path of entry `index` of the name table at `table`: the name with '\' turned into
/// '/', upper case, ".MDL" appended. None when the entry or its text lies outside the file, the
/// pointer is below 0x80010000, the text has no NUL before the end, is not UTF-8, has no '\' or
/// ends with one.
std::optional<std::string> mdl_table_path(std::span<const std::uint8_t> exe, std::uint32_t table,
                                          std::uint32_t index);

/// The model of entry `index` of a name table, read from the source's disc and parsed; none on
/// any failure (nothing is reported).
std::optional<assets::MdlFile> mdl_by_table(const KartModelSource& source, std::uint32_t table,
                                            std::uint32_t index);

/// The record drawn when a replay carries no record bytes: the pose's position at 0 and 816, its
/// orientation (identity when all zero) cut to 16 bits at 396, 428 and 460; m = min(n - 1, 8)
/// vehicle parts of the n `origins` at 368 and 369 with identity matrices and their origins' y as
/// wheel heights; 128 at 384; identity rider matrices; every other byte 0.
sim::KartRecord karts_substitute_record(const RenderPose& pose, std::span<const PsxPos> origins);

/// Fixed step, after the tick driver: unless frozen, on a change of RaceRes moves `current` to
/// `previous` and makes `current` the player's record (or the substitute record) as slot 0.
void karts_spawn(engine::World& world);

// ---- rig components
// ------------------------------------------------------------------------------

/// The root of a rig: the kart it draws.
struct KartRigRoot {
  std::uint8_t slot = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
  bool operator==(const KartRigRoot&) const = default;
};

/// The root of a mirror rig (the kart's reflection on a mirror course).
struct KartMirror {};

/// A part node: model kind (0 vehicle, 1 character), part number, slot.
struct RigPart {
  std::uint64_t kind = 0;
  std::uint64_t part = 0;
  std::uint8_t slot = 0;
};

/// A tinted mesh: its kart-tint material, model kind, slot.
struct RigTint {
  MaterialHandle material;
  std::uint64_t kind = 0;
  std::uint8_t slot = 0;
};

/// A part's semi-transparent primitives as built (untinted), model kind, the colour factors last
/// applied (1.0 at spawn), slot.
struct RigSemi {
  FxPrimList prims;
  std::uint64_t kind = 0;
  std::array<float, 3> factors{1.0f, 1.0f, 1.0f};
  std::uint8_t slot = 0;
};

/// One neck polygon's mesh: its handle, neck number (position in `neck_parts`), polygon number,
/// slot.
struct RigNeck {
  MeshHandle mesh;
  std::uint64_t neck = 0;
  std::uint64_t poly = 0;
  std::uint8_t slot = 0;
};

/// The player's kart entity of the course scene.
struct PlayerKart {};
/// The ghost racer: hidden until the ghost pose shows it.
struct GhostKart {};

/// Whether a course's DAT holds an object whose 16-bit kind field (file bytes 14-15) is 8.
bool karts_mirror_course(const assets::CourseDat& dat);

/// Per frame, once the course scene exists: despawns the rigs whose kart left `current`, builds
/// (once per course load) and spawns a rig for each kart without one, a mirror rig first on a
/// mirror course. A kart whose model cannot be read is warned about and tried again next frame.
void karts_model_setup(engine::World& world);

// ---- posing ------------------------------------------------------------------------------------

/// Slots from this one on are menu scenes' karts, which the effects never draw as far sprites.
inline constexpr std::uint8_t KART_MENU_SLOTS = 32;

/// Which views draw a kart's rig (an `EyeMask` value) when the effects draw the karts of
/// `view1` and `view2` as far sprites: a kart drawn as a sprite in one view only keeps its rig in
/// the other; 3 otherwise, and always for menu slots.
std::uint8_t karts_eye_mask(std::uint8_t slot, std::uint8_t view1, std::uint8_t view2);

/// Per frame, after the rig set-up: poses every rig part between the kart's previous and current
/// record by the fixed clock's overstep fraction, reshapes the neck meshes, chooses each rig's
/// views from the effects' far-sprite masks and places (or hides) the mirror rigs.
void karts_meshes(engine::World& world);

/// Per frame: places the `--ghost` racer between its older and newer pose; hidden without a
/// newer one.
void karts_ghost_pose(engine::World& world);

// ---- tint
// ----------------------------------------------------------------------------------------

using TintFactors = std::array<float, 3>;

/// `GWR_TINT` as a factor for every kart and part: none when unset, not valid text or no
/// decimal number.
std::optional<float> kart_tint_override();

/// The colour factors of one kind of part (0 vehicle, else rider) of the first kart with `slot`:
/// `tint` for all three when given, else the record's i16 at 1044, 1048, 1052 (vehicle) or 1046,
/// 1050, 1054 (rider), negative as 0, over 4096. None when no kart has the slot.
std::optional<TintFactors> kart_tint_factors(std::span<const KartRecordEntry> current,
                                             std::uint8_t slot, std::uint64_t kind,
                                             std::optional<float> tint);

/// Per frame: sets every kart-tint material to its kart's factors (only when they differ).
void karts_tint(engine::World& world);

/// Per frame: rebuilds a part's semi-transparent list, its corner colours multiplied by the
/// factors, when its kart's factors change.
void karts_semi_tint(engine::World& world);

/// KartsPlugin: the kart tint material, the kart lists' set-up, `karts_spawn` after the tick
/// driver, `karts_model_setup`, then the posing and the two tint systems after it.
void karts_plugin(engine::App& app);

}  // namespace gw::game
