// game/fx/tests/fx_fixture.hpp: effects tables and RAM images for the effect builders' tests.
#pragma once

#include <cmath>
#include <numbers>

#include "fx/effects.hpp"
#include "sim/mem.hpp"
#include "testkit/bytes.hpp"

namespace gw::game::fxtest {

/// The game's sine table shape: 5120 entries, 16384 = 1.0, 4096 a turn.
inline std::vector<std::int16_t> sine_table() {
  std::vector<std::int16_t> s(5120);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(
        std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 4096.0)));
  }
  return s;
}

/// Tables with every texture slot paged (page 0x0105, palette 0x7800 + slot, cell palettes) and
/// the kart-effect index tables in range.
inline FxTables fx_tables() {
  FxTables t;
  t.sine = sine_table();
  for (std::size_t i = 0; i < t.tex_slots.size(); ++i) {
    TexSlot& s = t.tex_slots[i];
    s.state = 1;
    s.tpage = 0x0105;
    s.one = 1;
    s.depth = 0;
    s.clut = static_cast<std::uint16_t>(0x7800 + i);
  }
  KartfxTables& k = t.kartfx;
  k.grid_quads = {{{0, 1, 4, 3}, {1, 2, 5, 4}, {4, 5, 8, 7}, {3, 4, 7, 6}}};
  k.box_quads = {
      {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
  // Wound as a kart shadow's corners are, so a flat decal faces a camera above it.
  k.corner_pairs = {{{-16, 16}, {16, 16}, {16, -16}, {-16, -16}}};
  k.far_sprite = {64, 32, 32, 3};
  for (std::size_t i = 0; i < k.body_tints.size(); ++i) k.body_tints[i] = {100, 110, 120, 0};
  for (std::size_t i = 0; i < k.pair_tints.size(); ++i) {
    k.pair_tints[i] = {10, 20, 30, 40, 50, 60};
  }
  for (std::size_t i = 0; i < t.chicken_frames.size(); ++i) {
    t.chicken_frames[i] = {static_cast<std::int16_t>(16 * i), 96,
                           static_cast<std::int16_t>(20 + i)};
  }
  return t;
}

inline sim::PsMem ram_of(testkit::Bytes bytes) {
  return sim::mem_new(std::move(bytes), std::vector<std::uint8_t>(sim::MEM_SCRATCH_SIZE));
}

}  // namespace gw::game::fxtest
