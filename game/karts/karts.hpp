// game/karts/karts.hpp: the kart rendering's records and rigs: the kart records of the newest
// and the previous tick (and their refresh when no live race writes them), the model source the
// rigs are read from, the components that mark a rig's entities, and the set-up that spawns one
// rig per kart and despawns the rigs of karts that are gone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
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

/// KartsPlugin: the kart tint material, the kart lists' set-up, `karts_spawn` after the tick
/// driver and `karts_model_setup`.
void karts_plugin(engine::App& app);

}  // namespace gw::game
