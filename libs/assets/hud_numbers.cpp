// libs/assets/hud_numbers.cpp: time texts, kart-record numbers, place badges and the cross panel.
#include "assets/hud_numbers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "assets/hud_items.hpp"
#include "assets/lib.hpp"
#include "base/bytes.hpp"
#include "base/fault.hpp"

namespace gw::assets {

namespace {

// The wrapping sum of the first n lap times (u32 at 860 + 4i).
std::int32_t lap_sum(std::span<const std::uint8_t> kart, std::uint8_t n) {
  // Summed unsigned because signed overflow would be undefined. The caller must make sure that n
  // lap times fit in the record.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += base::le_u32(kart, 860 + 4 * i);
  return static_cast<std::int32_t>(sum);
}

// Adds through unsigned so that overflow wraps: the largest int32 plus 1 gives the smallest.
std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

// For 19626 ticks, minutes is 1, s is 65 - 60 = 5, and c is 6542 % 100 = 42. Seconds and
// hundredths are printed digit by digit, which keeps their leading zeros.
std::string hud_race_time_text(std::int32_t ticks, bool plus) {
  const std::int32_t minutes = ticks / 18000;
  const std::int32_t s = ticks / 300 - minutes * 60;
  const std::int32_t c = ticks / 3 % 100;
  return fmt::format("{}{}:{}{}.{}{}", plus ? "+" : "", minutes, s / 10, s % 10, c / 10, c % 10);
}

std::string hud_race_clock_text(std::int32_t clock) {
  const std::int32_t t = std::max(clock, 0);
  const std::int32_t minutes = t / 18000;
  const std::int32_t s = t / 300 - minutes * 60;
  // The last digit is the hundredths cut down to tenths, not rounded: 19626 ticks give 42 / 10 =
  // 4, so the text is "1:05.4".
  return fmt::format("{}:{}{}.{}", minutes, s / 10, s % 10, t / 3 % 100 / 10);
}

std::string hud_signed_text(std::int16_t value) { return fmt::format("{}", value); }

std::int32_t kart_race_clock(std::span<const std::uint8_t> kart) {
  hud_check_kart_record(kart);
  // The unsigned subtraction wraps below 10, and the cast then makes it negative: a stored 5
  // becomes -5 and returns 0, while 310 returns 300.
  const auto v = static_cast<std::int32_t>(base::le_u32(kart, 856) - 10u);
  return v > 0 ? v : 0;
}

LapSummary kart_lap_summary(std::span<const std::uint8_t> kart,
                            std::span<const std::uint8_t> leader, std::uint8_t laps) {
  // Both records are checked because lap_sum reads the leader at the same offsets as the kart.
  hud_check_kart_record(kart);
  hud_check_kart_record(leader);
  // Lap times lie at 860 + 4i; more than 106 of them would run off the record.
  if (860 + 4 * std::size_t{laps} > HUD_KART_RECORD_SIZE)
    base::fatal(fmt::format("lap summary over {} laps runs past the kart record", laps));
  LapSummary s;
  s.best_lap = base::le_u32(kart, 900);
  s.blink_word = base::le_u32(kart, 908);
  s.total = lap_sum(kart, laps);
  s.leader_total = lap_sum(leader, laps);
  s.plus = base::le_i16(kart, 1170);
  s.minus = base::le_i16(kart, 1172);
  s.place = kart[1214];
  return s;
}

void hud_place_badge_at(const HudTables& t, std::uint8_t place, std::int32_t x, std::int32_t y,
                        std::uint8_t blend, std::vector<HudSprite>& out) {
  // The clamp also guards the lookups below: p - 1 stays within 0..5 as the index for the suffix
  // and its shift.
  const std::uint8_t p = std::clamp<std::uint8_t>(place, 1, 6);
  const std::string digit(1, static_cast<char>('0' + p));
  const auto d = hud_text(t, digit, x, y, 0, 1, 7, blend);
  out.insert(out.end(), d.begin(), d.end());
  // A suffix list shorter than the place number gives an empty suffix.
  const std::string_view suffix =
      p - 1u < t.place_suffixes.size() ? std::string_view(t.place_suffixes[p - 1u]) : "";
  const auto sfx = hud_text(t, suffix, add32(x, t.suffix_dx[p - 1u]), add32(y, -5), 0, 2, 4, blend);
  out.insert(out.end(), sfx.begin(), sfx.end());
}

void hud_place_badge(std::uint8_t place, std::int32_t x, std::int32_t y, const HudTables& t,
                     std::vector<HudSprite>& out) {
  hud_place_badge_at(t, place, x, add32(y, -24), HUD_OPAQUE, out);
}

void hud_item_place_badge(const HudTables& t, std::uint8_t place, std::int32_t y,
                          std::uint8_t blend, std::vector<HudPrim>& out) {
  // hud_place_badge_at fills HudSprite lists only, so the badge is built in a temporary list and
  // then appended to the primitives, digit first.
  std::vector<HudSprite> sprites;
  hud_place_badge_at(t, place, 48, y, blend, sprites);
  hud_push_sprites(out, sprites);
}

std::vector<HudSprite> hud_cross_panel(const HudTables& t, const CrossInput& cross,
                                       std::int32_t y) {
  struct Cell {
    std::int32_t x, dy;
    std::uint8_t u, v;
  };
  // The cells are in the order left, top, right, bottom, and CrossInput::selected indexes them.
  // With 32 x 24 cells, their centres lie 32 to either side of (256, y) and 21 above and below it.
  static constexpr Cell CELLS[] = {
      {208, -12, 0, 0}, {240, -33, 32, 0}, {272, -12, 0, 24}, {240, 9, 32, 24}};
  std::vector<HudSprite> out;
  for (std::size_t i = 0; i < std::size(CELLS); ++i) {
    // A pulse of -128..127 divided by 8 gives -16..15, so the highlighted cell's brightness runs
    // from 112 to 143, against a steady 64 for the others.
    const std::uint8_t level =
        i == cross.selected ? static_cast<std::uint8_t>(128 + cross.pulse / 8) : 64;
    HudSprite s;
    s.x = CELLS[i].x;
    s.y = add32(y, CELLS[i].dy);
    s.w = s.uw = 32;
    s.h = s.vh = 24;
    s.palette = 0;
    s.u = CELLS[i].u;
    s.v = CELLS[i].v;
    s.tpage = 5;
    s.r = s.g = s.b = level;
    s.abr = 3;
    out.push_back(s);
  }
  // The unsigned value is reinterpreted as signed 16-bit, so 65535 is shown as -1.
  const auto number = hud_text(t, hud_signed_text(static_cast<std::int16_t>(cross.value)), 256, y,
                               0, 0, 4, HUD_OPAQUE);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

}  // namespace gw::assets
