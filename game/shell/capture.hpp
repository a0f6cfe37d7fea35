// game/shell/capture.hpp: the capture comparison run's record of what it shows.
#pragma once

#include <cstdint>

namespace gw::game {

/// Present only in a --replay-capture run: the VBlank number of the recorded frame now shown.
struct CaptureRun {
  std::uint64_t vblank = 0;
};

}  // namespace gw::game
