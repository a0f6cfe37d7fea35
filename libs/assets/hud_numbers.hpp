// libs/assets/hud_numbers.hpp: the number-shaped pieces of the HUD: race times (ticks of
// 1/300 s) as text, the race clock and lap summary taken from kart records, signed numbers, the
// place badge (a large place digit with its suffix) and the cross panel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_prim.hpp"
#include "assets/hud_text.hpp"

namespace gw::assets {

/// "{sign}{m}:{s}{s}.{h}{h}" of `ticks`, the sign "+" when `plus` is set; every division
/// truncates toward zero, negative ticks included (19626 gives "1:05.42").
std::string hud_race_time_text(std::int32_t ticks, bool plus);

/// The race HUD's shorter clock, "{m}:{s}{s}.{tenths}" of max(clock, 0).
std::string hud_race_clock_text(std::int32_t clock);

/// The decimal digits, with a leading minus sign when negative (-32768 gives "-32768").
std::string hud_signed_text(std::int16_t value);

/// The results of one kart for the results panel.
struct LapSummary {
  std::uint32_t best_lap = 0;    // ticks; 0 = none yet
  std::uint32_t blink_word = 0;  // bit 4: the best-lap highlight blinks
  std::int32_t total = 0;        // sum of the first n lap times, wrapping
  std::int32_t leader_total = 0;
  std::int32_t notice_timer = 0;
  std::int32_t banner_timer = 0;
  std::int16_t plus = 0;
  std::int16_t minus = 0;
  std::uint8_t place = 0;
  std::optional<std::uint16_t> extra;
  std::optional<std::uint8_t> banner_name;  // index into HudTables::names
  std::uint8_t highlight = 0;
  std::uint8_t state = 0;  // 1 valid, 2 absent
  bool operator==(const LapSummary&) const = default;
};

/// The kart's race clock: the u32 at bytes 856..859 minus 10 as a signed number, or 0 when that
/// is not positive. A record shorter than 1284 bytes stops the program.
std::int32_t kart_race_clock(std::span<const std::uint8_t> kart);

/// The summary of `kart` over its first `laps` laps against `leader`'s; timers, extra,
/// banner name, highlight and state are left for the caller. A record shorter than 1284 bytes
/// stops the program.
LapSummary kart_lap_summary(std::span<const std::uint8_t> kart,
                            std::span<const std::uint8_t> leader, std::uint8_t laps);

/// The place badge with its digit centred on (x, y) and its suffix 5 higher, shifted by the
/// place's `suffix_dx`: place 0 shows as 1, places above 6 as 6.
void hud_place_badge_at(const HudTables& t, std::uint8_t place, std::int32_t x, std::int32_t y,
                        std::uint8_t blend, std::vector<HudSprite>& out);

/// The gate-score place badge: digit at (x, y - 24), opaque.
void hud_place_badge(std::uint8_t place, std::int32_t x, std::int32_t y, const HudTables& t,
                     std::vector<HudSprite>& out);

/// The item HUD's place badge: digit at (48, y), in the caller's blend, as Sprite primitives.
void hud_item_place_badge(const HudTables& t, std::uint8_t place, std::int32_t y,
                          std::uint8_t blend, std::vector<HudPrim>& out);

/// The cross panel's input.
struct CrossInput {
  std::uint16_t value = 0;
  std::uint8_t selected = 0;  // highlighted cell 0..3; above 3 highlights none
  std::int8_t pulse = 0;      // brightness swing of the highlighted cell
  bool operator==(const CrossInput&) const = default;
};

/// Four cells around (256, y) and the value as a signed number centred on that point.
std::vector<HudSprite> hud_cross_panel(const HudTables& t, const CrossInput& cross, std::int32_t y);

}  // namespace gw::assets
