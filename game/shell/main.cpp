// gw-game: the program's entry. For now it settles the run's disc image and stops.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "disc/lib.hpp"

int main(int argc, char** argv) {
  // Before anything else runs (and before any thread starts): every later disc lookup of the
  // process reads GWR_DISC.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--disc") {
      ::setenv("GWR_DISC", argv[i + 1], 1);
      break;
    }
  }
  const auto disc = gw::disc::disc_open_default();
  if (!disc) {
    const char* set = std::getenv("GWR_DISC");
    const std::string reason =
        set != nullptr ? fmt::format("cannot read the disc image {}: {}", set, disc.error())
                       : std::string("no disc is set");
    fmt::print(stderr, "{}\n", reason);
    return 1;
  }
  return 0;
}
