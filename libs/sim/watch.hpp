// libs/sim/watch.hpp: what the chase camera looks at while it follows a kart: the kart's watch
// byte (another kart, a challenge object, a look point or the chicken) and its resolution into a
// target the director can aim at.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/camera.hpp"
#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

// Watch byte values.
inline constexpr std::uint8_t WATCH_FIRST_PLAYER = 0;
inline constexpr std::uint8_t WATCH_CHALLENGE_FIRST = 10;
inline constexpr std::uint8_t WATCH_LOOK_FIRST = 30;
inline constexpr std::uint8_t WATCH_CHICKEN = 127;
inline constexpr std::uint8_t WATCH_NONE = 0xFF;
/// From this many look points on, the look points are not searched.
inline constexpr std::size_t WATCH_LOOK_LIMIT = 96;
/// The pickup slot of challenge object 0.
inline constexpr std::size_t WATCH_CHALLENGE_SLOT = 48;
/// Kart record offsets the watch reads and writes.
inline constexpr std::uint32_t WATCH_BYTE = 1278;
inline constexpr std::uint32_t WATCH_RIVAL = 1244;

/// A resolved watch target.
struct Watched {
  enum class Kind : std::uint8_t { None, Kart, Point, World };
  Kind kind = Kind::None;
  std::array<std::int16_t, 9> matrix{};  // Kart
  Point3 position{};                     // Kart, world units
  std::array<std::int16_t, 4> anchor{};  // Kart
  Point3 point{};                        // Point: world units / 32; World: world units
  bool operator==(const Watched&) const = default;
};

/// What the kart update gives `camera_kart_watch` for one kart.
struct WatchContext {
  bool rival_found = false;
  Point3 rival_point{};                      // the rival's position, world units
  std::span<const Point3> challenge_points;  // world units / 32
  bool special_flag = false;                 // the challenge's special objects count
};

/// The race state the watch choice reads.
struct WatchRace {
  std::uint16_t game_mode = 0;
  std::int16_t challenge = 0;                   // nonzero during a challenge
  std::span<const std::uint8_t> pickup_states;  // each pickup slot's state (1: shown)
  std::int32_t tokens = 0;                      // g
  std::int32_t specials = 0;                    // L
};

/// Chooses the kart's watch byte (record 1278).
void camera_kart_watch(KartState& kart, const WatchRace& race, std::span<const Point3> look_points,
                       const WatchContext& ctx);

/// Resolves a watch byte. Bytes 0..9 are kart v of `karts` (kart 0 the first player's). Byte 127
/// (the session resolves the chicken itself), a missing kart, challenge object or look point and
/// bytes 128..254 stop the tick with "camera: unreachable in scope: ...".
Watched resolve_watch(std::uint8_t v, std::span<const KartState> karts,
                      std::span<const Point3> look_points,
                      std::span<const Point3> challenge_points);

}  // namespace gw::sim
