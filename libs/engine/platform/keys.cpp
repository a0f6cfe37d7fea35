// libs/engine/platform/keys.cpp: the scancode table.
#include "engine/platform/keys.hpp"

#include <SDL_scancode.h>

#include <array>

namespace gw::engine {
namespace {

// Translates between Key and SDL scancodes through one table in which a key's numeric value is its
// index. scancode_of indexes the table directly and key_of_scancode searches it for the index, so
// the entries must stand in the order of Key's enumerators.
constexpr std::array<SDL_Scancode, KEY_COUNT> SCANCODES = {
    SDL_SCANCODE_A,      SDL_SCANCODE_B,      SDL_SCANCODE_C,         SDL_SCANCODE_D,
    SDL_SCANCODE_E,      SDL_SCANCODE_F,      SDL_SCANCODE_G,         SDL_SCANCODE_H,
    SDL_SCANCODE_I,      SDL_SCANCODE_J,      SDL_SCANCODE_K,         SDL_SCANCODE_L,
    SDL_SCANCODE_M,      SDL_SCANCODE_N,      SDL_SCANCODE_O,         SDL_SCANCODE_P,
    SDL_SCANCODE_Q,      SDL_SCANCODE_R,      SDL_SCANCODE_S,         SDL_SCANCODE_T,
    SDL_SCANCODE_U,      SDL_SCANCODE_V,      SDL_SCANCODE_W,         SDL_SCANCODE_X,
    SDL_SCANCODE_Y,      SDL_SCANCODE_Z,      SDL_SCANCODE_0,         SDL_SCANCODE_1,
    SDL_SCANCODE_2,      SDL_SCANCODE_3,      SDL_SCANCODE_4,         SDL_SCANCODE_5,
    SDL_SCANCODE_6,      SDL_SCANCODE_7,      SDL_SCANCODE_8,         SDL_SCANCODE_9,
    SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,      SDL_SCANCODE_RIGHT,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_TAB,
    SDL_SCANCODE_SPACE,
};
static_assert(SCANCODES.size() == KEY_COUNT);

}  // namespace

std::optional<Key> key_of_scancode(int scancode) {
  // The matching position is itself the key: SDL_SCANCODE_C stands at index 2, so it gives the Key
  // of value 2.
  for (std::size_t i = 0; i < SCANCODES.size(); ++i)
    if (SCANCODES[i] == scancode) return static_cast<Key>(i);
  return std::nullopt;
}

// A value outside the table makes at() throw std::out_of_range.
int scancode_of(Key key) { return SCANCODES.at(static_cast<std::size_t>(key)); }

}  // namespace gw::engine
