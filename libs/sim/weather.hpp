// libs/sim/weather.hpp: rain and snow: sixteen drops kept around the players' view, falling to
// the ground, where rain ends in a splash or a spray particle.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/particles.hpp"
#include "sim/tables.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Declared here only, so that the race context can hold this module's records.
struct RaceContext;

inline constexpr std::size_t WEATHER_DROPS = 16;
inline constexpr std::size_t WEATHER_DROP_SIZE = 36;
/// The block: sixteen drop records, the next-drop index (u8), the tick's mode (u8), a u16.
inline constexpr std::size_t WEATHER_SIZE = 580;
inline constexpr std::size_t WEATHER_NEXT_OFFSET = 576;
inline constexpr std::size_t WEATHER_MODE_OFFSET = 577;
inline constexpr std::size_t WEATHER_WORD_OFFSET = 578;

/// Weather modes: 0 rain, 2 none, any other value snow.
inline constexpr std::uint8_t WEATHER_RAIN = 0;
inline constexpr std::uint8_t WEATHER_NONE = 2;

/// The weather block of the race context, in the game's byte layout.
struct Weather {
  std::array<std::uint8_t, WEATHER_SIZE> bytes{};
  bool operator==(const Weather&) const = default;
};

/// One drop record (36 bytes) decoded.
struct WeatherDrop {
  Point3 pos{};                               // 0: world units
  std::int32_t ground = 0;                    // 12: ground height below the drop
  std::int32_t fall = 0;                      // 16: fall speed per VBlank
  std::int16_t life = -1;                     // 20: VBlanks left; -1 free
  std::int16_t life_at_spawn = 0;             // 22
  std::array<std::uint8_t, 2> look{};         // 24: 0x60 0x60 falling, 0x80 0x40 snow lying
  std::uint8_t splash = 0;                    // 26: the ground is the water surface
  std::array<std::uint8_t, 3> colour{};       // 27
  std::array<std::uint8_t, 3> base_colour{};  // 30
  std::array<std::uint8_t, 3> spare{};        // 33, not used
  bool operator==(const WeatherDrop&) const = default;
};

/// A block with every drop free, the next-drop index 0 and mode 2.
Weather weather_new();

/// Drop `i`; an index past 15 stops the tick with the index failure.
WeatherDrop weather_drop(const Weather& w, std::size_t i);
void weather_put_drop(Weather& w, std::size_t i, const WeatherDrop& drop);

std::uint8_t weather_mode(const Weather& w);
/// The session's setting for the coming tick: the mode and the word stored with it.
void weather_set_mode(Weather& w, std::uint8_t mode, std::uint16_t word);

/// A human player's view: the camera's eye and its forward direction (4096 = 1.0).
struct WeatherView {
  Point3 eye{};
  std::array<std::int16_t, 3> forward{};
  bool operator==(const WeatherView&) const = default;
};

/// The look bytes of a ripple in the tyre-mark ring (after them the kind byte 2 and grey 128).
inline constexpr std::array<std::uint8_t, 12> SPLASH_MARK_BYTES = {
    0x60, 0xE0, 0x20, 0x20, 0x20, 0x00, 0x20, 0x00, 0x15, 0x0D, 0x40, 0x82};

/// One weather tick of `vblanks` VBlanks. Reads the mode and sets it back to 2 (mode 2 does
/// nothing more); spawns at most one drop around the view of player 0 (or, with two views,
/// player next-index & 1), probing the terrain at 32 x the terrain's `height`; then moves every
/// drop and ends the expired ones: a raindrop on water lays a ripple in the effects block's
/// tyre-mark ring (when the race has one) and plays sound 31, one on the floor throws a spray
/// particle, a snowflake ends silently. `view_byte` above 6 keeps settled snowflakes' look.
/// Draws on `rand_seed` and the race's table cursor.
void weather_tick(Weather& weather, RaceContext& race, const CourseWorld& world,
                  std::span<const WeatherView> views, std::uint32_t vblanks, std::uint8_t view_byte,
                  std::uint32_t& rand_seed);

/// Each channel times numerator / denominator, truncated toward zero (low byte kept). A
/// denominator of 0 stops the tick with the division failure.
std::array<std::uint8_t, 3> weather_fade_in(const std::array<std::uint8_t, 3>& colour,
                                            std::int32_t numerator, std::int32_t denominator);
std::array<std::uint8_t, 3> weather_fade_out(const std::array<std::uint8_t, 3>& colour,
                                             std::int32_t numerator, std::int32_t denominator);

}  // namespace gw::sim
