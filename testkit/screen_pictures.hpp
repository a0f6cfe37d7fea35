// testkit/screen_pictures.hpp: the front end's pictures on the test disc (the 22 loading pictures
// and the 8 memory-card pictures, each in a colour of its own) and the title's code names in the
// executable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/exe.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {

/// Loading picture 3 is 320 x 200, picture 7 has a zero width, picture 11 has no picture chunk;
/// the others are 320 x 248.
inline constexpr std::uint32_t LOADING_SHORT_PICTURE = 3;
inline constexpr std::uint32_t LOADING_EMPTY_PICTURE = 7;
inline constexpr std::uint32_t LOADING_NO_PICTURE = 11;

/// The 15-bit colour of loading picture n's even bands (odd bands are half as bright) and of
/// memory-card picture n (1..8).
std::uint16_t loading_picture_colour(std::uint32_t n);
std::uint16_t card_picture_colour(std::uint32_t n);

/// The source pixel of loading picture n at (x, y): 16-row bands, even bands the picture's colour.
std::uint16_t loading_picture_pixel(std::uint32_t n, std::uint32_t x, std::uint32_t y);

/// A RAW file whose picture chunk (kind 0x20 or 0x25) is w x h of the given pixels.
Bytes picture_raw(std::uint32_t kind, std::uint32_t w, std::uint32_t h,
                  const std::vector<std::uint16_t>& pixels);

/// "GFX/LOAD_00.RAW" .. "GFX/LOAD_21.RAW" and "FRONTEND/MEM_01.RAW" .. "FRONTEND/MEM_08.RAW".
std::vector<GameFile> screen_picture_files();

/// The title code names as the executable holds them (Latin-1 bytes): name 1 starts with 0xC9,
/// name 4 is 44 bytes long.
std::array<std::string, 6> title_code_name_bytes();
/// Points the six code-name slots (0x800B0590 .. 0x800B05A0, 0x800B05AC) at those names, leaving
/// a slot already written as it is.
void put_title_code_names(ExeBuilder& exe);

}  // namespace gw::testkit
