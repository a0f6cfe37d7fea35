// game/services/loadphase.hpp: the loading module's state byte, shared by the loading screen
// (which drives it) and the music director (which holds while a course is being loaded). It sits
// here, below both, because the audio layer may not reach up into the screens.
#pragma once

#include <atomic>
#include <cstdint>

namespace gw::game {

/// 1 when a relaunch is requested; 1 to 5, 7 and 8 while a relaunch or a loading screen is under
/// way; 0 at start and when idle. Process-wide, any thread.
inline std::atomic<std::uint8_t> LoadPhase{0};

/// The level the race driver hands the loading driver when it enters phase 7 (256) or 6 (0); -1
/// while none waits. The driver exchanges it with -1 at the start of each run.
inline std::atomic<std::int32_t> LoadLevelOverride{-1};

/// LoadPhase as read by the systems that hold while it is 1 to 5.
inline std::uint8_t loading_phase() { return LoadPhase.load(std::memory_order_relaxed); }

}  // namespace gw::game
