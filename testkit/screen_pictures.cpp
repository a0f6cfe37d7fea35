// testkit/screen_pictures.cpp: the front end's pictures and the title's code names.
#include "testkit/screen_pictures.hpp"

#include <fmt/format.h>

#include "testkit/bytes.hpp"
#include "testkit/raw.hpp"

namespace gw::testkit {

namespace {

// Slot i takes name i of title_code_name_bytes, so the two arrays must keep the same order. The
// first five addresses are consecutive words; the sixth skips two words, 0x800B05A4 and
// 0x800B05A8.
constexpr std::array<std::uint32_t, 6> CODE_NAME_SLOTS = {0x800B0590, 0x800B0594, 0x800B0598,
                                                          0x800B059C, 0x800B05A0, 0x800B05AC};

// Red sits in the low five bits and bit 15 stays clear. Each channel is masked, so 32 wraps to 0
// instead of spilling into its neighbour.
constexpr std::uint16_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

void add32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint16_t loading_picture_colour(std::uint32_t n) {
  // For n from 0 to 21 every channel stays within 0..31, and red alone (8 to 29) already makes
  // each colour distinct.
  return rgb15(8 + n, 30 - n, 4 + (n * 7) % 24);
}

std::uint16_t card_picture_colour(std::uint32_t n) { return rgb15(31 - 3 * n, 6 + 2 * n, 20); }

std::uint16_t loading_picture_pixel(std::uint32_t n, std::uint32_t, std::uint32_t y) {
  const std::uint16_t c = loading_picture_colour(n);
  // Rows 0 to 15 keep the full colour and rows 16 to 31 the halved one. Picture 0's (8, 30, 4)
  // becomes (4, 15, 2).
  if ((y / 16) % 2 == 0) return c;
  return rgb15((c & 31) / 2, ((c >> 5) & 31) / 2, ((c >> 10) & 31) / 2);
}

Bytes picture_raw(std::uint32_t kind, std::uint32_t w, std::uint32_t h,
                  const std::vector<std::uint16_t>& pixels) {
  // Four little-endian words (kind, width, height, zero) precede the pixels. The pixel count is
  // not checked against w x h, which lets a caller store a header that disagrees with its data.
  Bytes data;
  add32(data, kind);
  add32(data, w);
  add32(data, h);
  add32(data, 0);
  for (const std::uint16_t p : pixels) {
    data.push_back(static_cast<std::uint8_t>(p));
    data.push_back(static_cast<std::uint8_t>(p >> 8));
  }
  return RawBuilder().add(data).build();
}

std::vector<GameFile> screen_picture_files() {
  std::vector<GameFile> files;
  for (std::uint32_t n = 0; n < 22; ++n) {
    const std::string path = fmt::format("GFX/LOAD_{:02}.RAW", n);
    // Alternating the kind by parity puts both picture kinds on the disc.
    const std::uint32_t kind = n % 2 == 0 ? 0x20 : 0x25;
    if (n == LOADING_NO_PICTURE) {
      Bytes table;
      add32(table, 0x22);
      add32(table, 0);
      files.push_back({path, RawBuilder().add(table).build()});
      continue;
    }
    const std::uint32_t h = n == LOADING_SHORT_PICTURE ? 200 : 248;
    // Only the header's width becomes zero; the loop below still writes 320 pixels a row.
    const std::uint32_t w = n == LOADING_EMPTY_PICTURE ? 0 : 320;
    std::vector<std::uint16_t> pixels;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) pixels.push_back(loading_picture_pixel(n, x, y));
    files.push_back({path, picture_raw(kind, w, h, pixels)});
  }
  for (std::uint32_t n = 1; n <= 8; ++n) {
    const std::vector<std::uint16_t> pixels(std::size_t{64} * 248, card_picture_colour(n));
    files.push_back({fmt::format("FRONTEND/MEM_0{}.RAW", n), picture_raw(0x20, 64, 248, pixels)});
  }
  return files;
}

std::array<std::string, 6> title_code_name_bytes() {
  return {
      "\xC9"
      "CLAIR KARTS",
      "BIG WHEELS",
      "MIRROR ROADS",
      "ALL COURSES OPEN",
      "A CODE NAME THAT RUNS ON PAST FORTY BYTES OK",
      "NIGHT RACE"};
}

void put_title_code_names(ExeBuilder& exe) {
  const auto names = title_code_name_bytes();
  // A pointer placed earlier wins, so a test that wants its own name must write the slot before
  // this call.
  for (std::size_t i = 0; i < CODE_NAME_SLOTS.size(); ++i)
    if (!exe.written(CODE_NAME_SLOTS[i])) exe.put_pointer_to_text(CODE_NAME_SLOTS[i], names[i]);
}

}  // namespace gw::testkit
