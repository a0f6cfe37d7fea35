// game/services/pad.hpp: the players' controller words in the console pad's bit order and the
// input state between the display frames that sample them and the ticks, the menus and the
// movies that read them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gw::game {

/// A player's controller word for one tick in the console pad's bit order: a set bit is a held
/// button.
using PadWord = std::uint16_t;

inline constexpr PadWord PAD_SELECT = 0x0001;
inline constexpr PadWord PAD_START = 0x0008;
inline constexpr PadWord PAD_UP = 0x0010;
inline constexpr PadWord PAD_RIGHT = 0x0020;
inline constexpr PadWord PAD_DOWN = 0x0040;
inline constexpr PadWord PAD_LEFT = 0x0080;
inline constexpr PadWord PAD_L2 = 0x0100;
inline constexpr PadWord PAD_R2 = 0x0200;
inline constexpr PadWord PAD_L1 = 0x0400;
inline constexpr PadWord PAD_R1 = 0x0800;
inline constexpr PadWord PAD_TRIANGLE = 0x1000;
inline constexpr PadWord PAD_CIRCLE = 0x2000;
inline constexpr PadWord PAD_CROSS = 0x4000;
inline constexpr PadWord PAD_SQUARE = 0x8000;

/// The text name of each bit, lowest first, as route files and the pad display write buttons;
/// bits 1 and 2 belong to no button and have an empty name.
inline constexpr std::array<std::string_view, 16> PAD_BUTTON_NAMES = {
    "select", "",   "",   "start", "up",       "right",  "down",  "left",
    "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};

/// The players' pad words between the display frames that sample them and the ticks that take
/// them. Index 0 is player 1, index 1 player 2.
struct PadInput {
  std::uint64_t sample_seq = 0;      // changes of player 1's held word so far
  std::uint64_t tick_seq_prev = 0;   // tick_seq before the latest tick
  std::uint64_t tick_seq = 0;        // sample_seq when the latest tick took its word
  std::array<PadWord, 2> held{};     // held as sampled this frame
  std::array<PadWord, 2> pressed{};  // released-to-held since the last tick; the driver clears
  bool low_latency = true;           // presses reach the next tick (absent setting: true)
};

}  // namespace gw::game
