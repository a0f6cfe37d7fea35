// testkit/gallery_fixture.cpp: writes the test game's gallery tables.
#include "testkit/gallery_fixture.hpp"

#include "testkit/exe.hpp"

namespace gw::testkit {

namespace {

constexpr std::uint32_t GALLERY_GRID = 0x800AC208;
constexpr std::uint32_t GALLERY_VEHICLES = 0x800AC6C0;

}  // namespace

void gallery_exe_tables(ExeBuilder& exe) {
  exe.put_bytes(GALLERY_GRID, GAME_GALLERY_GRID);
  exe.put_bytes(GALLERY_VEHICLES, GAME_GALLERY_VEHICLES);
}

}  // namespace gw::testkit
