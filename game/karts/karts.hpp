// game/karts/karts.hpp: the kart rendering: the kart records' refresh when no live race writes
// them, the model names read from the executable, and the set-up that spawns one rig per kart,
// poses and tints it, and despawns the rigs of karts that are gone. The records live in
// services/pose.hpp, the model source and the rig components in scene/kartmodel.hpp.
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
#include "fx/psxfx.hpp"
#include "scene/kartmodel.hpp"
#include "scene/psxmesh.hpp"
#include "services/pose.hpp"
#include "sim/kart.hpp"

namespace gw::game {

// ---- kart records ------------------------------------------------------------------------------
// The records themselves, KartRecordEntry and KartRecords, are services/pose.hpp's.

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
