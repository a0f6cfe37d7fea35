// libs/sim/items/character_moves.hpp: each character's special move: firing it at the other
// karts, the 300-VBlank effect it leaves on its victims tick by tick, the tint draws and the
// character marks a human earns by striking characters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"

namespace gw::sim::items {

// Executable tables the specials read.
inline constexpr std::uint32_t SPECIAL_GRID_ADDR = 0x800AC208;  // 25 character indexes
inline constexpr std::uint32_t SPECIAL_GRID_COUNT = 25;
inline constexpr std::uint32_t SPECIAL_MARKING_ADDR = 0x800AC5E7;  // bit 0 at + 4 x number
inline constexpr std::uint32_t SPECIAL_TINT_ADDR = 0x800AC0F8;     // 5 x three u16
inline constexpr std::uint32_t SPECIAL_TINT_COUNT = 5;

inline constexpr std::uint8_t SPECIAL_NONE = 255;
inline constexpr std::int16_t SPECIAL_LENGTH = 300;  // VBlanks
inline constexpr std::int16_t SPECIAL_CHARGE_FULL = 420;
inline constexpr std::size_t SPECIAL_MAX_KARTS = 8;

// Kart record offsets the specials use.
inline constexpr std::uint32_t K_WORK_768 = 768;
inline constexpr std::uint32_t K_WORK_772 = 772;
inline constexpr std::uint32_t K_WORK_776 = 776;
inline constexpr std::uint32_t K_WORK_780 = 780;
inline constexpr std::uint32_t K_WORK_784 = 784;
inline constexpr std::uint32_t K_WORK_788 = 788;
inline constexpr std::uint32_t K_WORK_792 = 792;
inline constexpr std::uint32_t K_FLOOR_Y = 796;
inline constexpr std::uint32_t K_EFFECT_BITS = 852;
inline constexpr std::uint32_t K_COLOUR_NOW = 1044;
inline constexpr std::uint32_t K_COLOUR_START = 1056;
inline constexpr std::uint32_t K_COLOUR_TARGET = 1068;
inline constexpr std::uint32_t K_SCALE = 1090;
inline constexpr std::uint32_t K_SPEED = 1096;
inline constexpr std::uint32_t K_PAD = 1102;
inline constexpr std::uint32_t K_EFFECT_TIMER = 1128;
inline constexpr std::uint32_t K_PUSH = 1154;
inline constexpr std::uint32_t K_PUSH_STEP = 1156;
inline constexpr std::uint32_t K_CHARGE = 1162;
inline constexpr std::uint32_t K_FLAGS = 1174;
inline constexpr std::uint32_t K_SHADOW = 1190;
inline constexpr std::uint32_t K_NUMBER = 1201;     // gallery numbering
inline constexpr std::uint32_t K_CHARACTER = 1202;  // index into the character table
inline constexpr std::uint32_t K_RACER = 1239;
inline constexpr std::uint32_t K_EFFECT_KIND = 1265;

/// What a specials call needs of the race beyond the race context's cursor, sounds and effects
/// block and the item state. The session fills it from its race context and world.
struct SpecialsEnv {
  const ExeText* exe = nullptr;
  const WorldTables* tables = nullptr;
  std::uint16_t game_mode = 0;
  std::uint16_t race_flags = 0;
  std::uint16_t players = 1;      // human players sharing the screen
  std::uint16_t humans = 1;       // human racers
  bool half_tick = false;         // the second half-step of a 60-tick tick
  std::uint32_t vblanks = 2;      // VBlanks of this tick
  std::span<const Point3> views;  // 0..2 view points, coordinates >> 5 (held by the caller)
  /// The nearest floor at a point: (height, face address), none when no floor is found.
  std::function<std::optional<std::pair<std::int32_t, std::uint32_t>>(std::int32_t, std::int32_t,
                                                                      std::int32_t)>
      floor_probe;
  /// The face address of the floor a kart stands on.
  std::function<std::uint32_t(const KartState&)> kart_floor_face;
  /// The spin after a hit with 0 whole turns (the race routines' spin set-up).
  std::function<void(KartState&)> spin_setup;
};

/// True when the kart, its coordinates shifted right by 5, lies within 10000 of a view on all
/// three axes. More than two views throws TickFault.
bool specials_near_view(const KartState& kart, std::span<const Point3> views);

/// The grid index 0..24 of the first gallery cell whose character has gallery number `number`,
/// or -1.
std::int32_t specials_gallery_slot(const ExeText& exe, std::uint8_t number);

/// `k` bytes of the random table in draw order; the cursor moves on by k.
std::vector<std::uint8_t> specials_random_list(RaceContext& race, const ExeText& exe,
                                               std::size_t k);

/// Two random bytes pick tint table entries (byte / 52) for the kart's two colour triples.
void specials_tint(KartState& kart, RaceContext& race, const ExeText& exe);

/// Fires the special of `karts[firing]` at every eligible other kart. More than eight karts
/// throws TickFault.
void specials_kart_in_range(std::span<KartState* const> karts, std::size_t firing, ItemState& items,
                            RaceContext& race, const SpecialsEnv& env);

/// One tick of the active special. More than eight karts throws TickFault.
void specials_tick(std::span<KartState* const> karts, ItemState& items, RaceContext& race,
                   const SpecialsEnv& env, PsRand& rand);

}  // namespace gw::sim::items
