// Key-press latency of the platform layer: from an SDL key event entering the queue to the
// moment the event pump's keyboard state shows the key held.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "engine/platform/events.hpp"
#include "engine/platform/keys.hpp"

namespace {

using gw::engine::EventPump;
using gw::engine::Key;

void push_key(SDL_Scancode scancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

void BM_KeyEventToInputState(benchmark::State& state) {
  // Without a display the dummy video driver still carries keyboard events.
  if (!std::getenv("DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  auto pump = EventPump::init();
  if (!pump) {
    state.SkipWithError(pump.error().c_str());
    return;
  }
  const auto scancode = static_cast<SDL_Scancode>(gw::engine::scancode_of(Key::X));
  pump->pump(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    push_key(scancode, true);
    const bool held = pump->pump(nullptr).keyboard.is_held(Key::X);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(held);
    if (!held) {
      state.SkipWithError("the key did not show on the next pump");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    push_key(scancode, false);
    pump->pump(nullptr);
  }
}
BENCHMARK(BM_KeyEventToInputState)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
