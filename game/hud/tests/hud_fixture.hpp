// game/hud/tests/hud_fixture.hpp: what the HUD builders' tests share: the kit executable's HUD
// tables, read once per program, and lists joined in order.
#pragma once

#include <initializer_list>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_items.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game::hud_fixture {

inline const assets::HudTables& tables() {
  static const assets::HudTables t = *assets::hud_tables_from_exe(testkit::standard_exe_file());
  return t;
}

inline const assets::HudItemTables& items() {
  static const assets::HudItemTables t =
      *assets::hud_item_tables_from_exe(testkit::standard_exe_file());
  return t;
}

/// The lists one after another.
template <class T>
std::vector<T> cat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace gw::game::hud_fixture
