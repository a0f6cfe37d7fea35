// gw-mkdisc OUT: writes the test kit's small complete game as OUT/test.cue + OUT/test.bin, and
// OUT/save.bin, a save in which the short race course is open.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/files.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/save_file.hpp"
#include "testkit/short_course.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: gw-mkdisc OUT\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  gw::testkit::write_disc(out, "test", gw::testkit::whole_game_disc());
  const auto saved = gw::base::write_file_atomic(
      out / "save.bin", gw::testkit::save_with_course_open(gw::testkit::SHORT_COURSE_ID),
      "bin.tmp");
  if (!saved) {
    fmt::print(stderr, "gw-mkdisc: cannot write {}: {}\n", (out / "save.bin").string(),
               saved.error().message());
    return 1;
  }
  return 0;
}
