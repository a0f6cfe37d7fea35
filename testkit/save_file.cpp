// testkit/save_file.cpp: a new game's save block for the test disc's executable, one slot opened.
#include "testkit/save_file.hpp"

#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/save.hpp"
#include "sim/tables.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {

Bytes save_with_course_open(std::uint8_t id) {
  Bytes exe_file;
  for (GameFile& f : test_game_files())
    if (f.path == "ZQVX_518.26") exe_file = std::move(f.bytes);
  const sim::SaveTables tables = sim::save_course_tables(sim::exe_text_from_psx(exe_file).value());
  std::uint32_t seed = 1;
  // The kit's executable lets some character hold a record, so a new game is always made.
  sim::SaveBlock save = sim::save_new_game(tables, [&seed] {
    const sim::PsRandStep step = sim::ps_rand_next(seed);
    seed = step.seed;
    return step.value;
  }).value();
  if (const auto slot = sim::save_find_course_slot(tables, id)) {
    const auto [world, index] = *slot;
    sim::save_set_slot_flags(save, world, index, sim::SLOT_OPEN);
    if (world == 7 || world == 8)
      save.bytes[sim::SAVE_ENDINGS] =
          static_cast<std::uint8_t>(save.bytes[sim::SAVE_ENDINGS] | (1u << (world - 7)));
  }
  return sim::save_file_write(save);
}

}  // namespace gw::testkit
