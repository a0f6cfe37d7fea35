// game/scene/movers_debug.hpp: switches for comparing the picture with the console game running
// elsewhere: GWR_LOOK places player 1's chase camera, GWR_HIDE hides course objects by index, and
// GWR_DECAL_CHECK compares the ground decals built from a captured RAM state with the decals the
// game built in that state, prints the result and ends the run. Each variable is read every frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/ter.hpp"
#include "engine/app/transform.hpp"
#include "engine/ecs/world.hpp"

namespace gw::game {

struct FxTables;

// ---- GWR_LOOK ----------------------------------------------------------------------------------

/// The numbers of a comma-separated list: each piece trimmed and read as a signed 32-bit decimal
/// number; pieces that do not read are dropped.
std::vector<std::int32_t> look_numbers(std::string_view text);

/// The chase camera's transform for a GWR_LOOK value (eye x, y, z, target x, y, z in game units,
/// y down): at the eye, looking at the target with +y up. Nothing with five numbers or fewer.
std::optional<engine::Transform> look_override_transform(std::string_view text);

/// Every frame: with GWR_LOOK set, places every chase camera of player 1.
void movers_look_override(engine::World& world);

// ---- GWR_HIDE ----------------------------------------------------------------------------------

/// Course object indices first to last, both included (none when first > last).
struct HideRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const HideRange&) const = default;
};

/// The items of a GWR_HIDE value: "N" or "A-B", separated by commas, numbers trimmed and read as
/// unsigned decimals (pieces that do not read are dropped); an item left with other than one or
/// two numbers is ignored.
std::vector<HideRange> hide_list_parse(std::string_view text);
bool hide_list_holds(std::span<const HideRange> list, std::uint64_t index);

/// Every frame: with GWR_HIDE set, hides the course objects it lists (never shows one).
void movers_hide(engine::World& world);

// ---- GWR_DECAL_CHECK ---------------------------------------------------------------------------

/// The regions of a decal check file, named by PlayStation address and length in hexadecimal.
inline constexpr std::string_view DECAL_KEY_OBJECTS = "800DDC50:120";  ///< the 4 item slots
inline constexpr std::string_view DECAL_KEY_COUNT = "800B0DCD:1";      ///< the game's decal count
inline constexpr std::string_view DECAL_KEY_LIST = "800CB058:600";     ///< 32 decals of 48 bytes
inline constexpr std::string_view DECAL_KEY_FACES = "800B0FA4:4";      ///< the face table pointer
inline constexpr std::uint32_t DECAL_OBJECTS_ADDR = 0x800DDC50;
inline constexpr std::size_t DECAL_OBJECTS_SIZE = 288;
inline constexpr std::size_t DECAL_ENTRY_SIZE = 48;
inline constexpr std::size_t DECAL_ENTRIES_MAX = 32;

/// The bytes of region `key`: the hexadecimal text after `"key": "` up to the next quote. Errors:
/// the key alone when it is missing; "decal check {key}: no closing quote" / "...: not a
/// hexadecimal byte string".
std::expected<std::vector<std::uint8_t>, std::string> decal_check_region(std::string_view json,
                                                                         std::string_view key);

/// The check's report for a file's text: one line per game decal and the summary line, with the
/// terrain faces of the session (16-byte records) for the decals' ground normals. The error is
/// the text the program stops with; it names the key of the faulty region.
std::expected<std::string, std::string> decal_check_report(const FxTables& tables,
                                                           std::span<const assets::TerFace> faces,
                                                           std::string_view json);

/// Every frame: with GWR_DECAL_CHECK naming a file, the effects tables and a live race, prints
/// the check's report and ends the program (success).
void movers_decal_check(engine::World& world);

}  // namespace gw::game
