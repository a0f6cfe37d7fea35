// testkit/game.cpp: the test game's disc contents.
#include "testkit/game.hpp"

#include "testkit/exe.hpp"

namespace gw::testkit {

std::vector<GameFile> test_game_files() {
  ExeBuilder exe;
  exe.standard_tables();
  std::vector<GameFile> files;
  files.push_back(GameFile{"ZQVX_518.26", exe.build()});
  return files;
}

}  // namespace gw::testkit
