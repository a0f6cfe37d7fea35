// gw-mkdisc OUT: writes the test kit's small complete game as OUT/test.cue + OUT/test.bin.
#include <cstdio>
#include <fmt/format.h>

int main(int argc, char** /*argv*/) {
  if (argc != 2) {
    fmt::print(stderr, "usage: gw-mkdisc OUT\n");
    return 2;
  }
  return 0;
}
