// Helpers for the window tests: synthetic SDL events and bounded waits on the display server.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace gw::engine::test {

inline void push_key(SDL_Scancode scancode, bool down, std::uint16_t mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

inline void push_text(std::string_view utf8) {
  // An event holds 31 bytes of text: longer text arrives in several events, as typed text does,
  // cut between characters (a test's temporary paths are longer than one event).
  SDL_Event e{};
  constexpr std::size_t room = sizeof e.text.text - 1;
  while (!utf8.empty()) {
    std::size_t n = std::min(room, utf8.size());
    while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    utf8.copy(e.text.text, n);
    SDL_PushEvent(&e);
    utf8.remove_prefix(n);
  }
}

inline void push_window_close(std::uint32_t window_id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = window_id;
  SDL_PushEvent(&e);
}

/// Attaches a virtual pad in the standard game-controller layout, every button and axis present;
/// returns its device index, or a negative number with SDL's error set.
inline int attach_virtual_gamepad(const char* name, void* userdata = nullptr,
                                  int(SDLCALL* rumble)(void*, Uint16, Uint16) = nullptr) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  desc.name = name;
  desc.userdata = userdata;
  desc.Rumble = rumble;
  return SDL_JoystickAttachVirtualEx(&desc);
}

/// Runs `step` until `done` holds or the display server had two seconds to answer.
inline bool eventually(const std::function<void()>& step, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    SDL_WaitEventTimeout(nullptr, 10);
  }
}

}  // namespace gw::engine::test
