// libs/sim/exe.hpp: the game executable's text as the PlayStation loads it into RAM, read by
// PlayStation address. A read outside the text is a fatal error of the current tick.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gw::sim {

struct ExeText {
  std::vector<std::uint8_t> bytes;  // exactly the bytes loaded into RAM
  std::uint32_t base = 0;           // PlayStation address of bytes[0]
};

/// Failure to build the text image: "not a PS-X EXE" or "short text: {len} < {need}".
struct ExeError {
  std::string text;
  bool operator==(const ExeError&) const = default;
};

std::expected<ExeText, ExeError> exe_text_from_psx(std::span<const std::uint8_t> file);

/// True when `addr` lies inside the text.
bool exe_readable(const ExeText& exe, std::uint32_t addr);

// Typed reads by address. Each byte is checked; the first byte outside the text throws
// base::TickFault "address XXXXXXXX outside ZQVX_518.26 text".
std::uint8_t exe_u8(const ExeText& exe, std::uint32_t addr);
std::uint16_t exe_u16(const ExeText& exe, std::uint32_t addr);
std::int16_t exe_i16(const ExeText& exe, std::uint32_t addr);
std::uint32_t exe_u32(const ExeText& exe, std::uint32_t addr);
/// The game's NUL-terminated text: Latin-1, at most 64 bytes (65 with a final two-byte
/// character); empty below the text; never fails.
std::string exe_c_string(const ExeText& exe, std::uint32_t addr);
std::vector<std::int16_t> exe_i16_run(const ExeText& exe, std::uint32_t addr, std::uint32_t n);
std::vector<std::array<std::uint8_t, 8>> exe_record8_run(const ExeText& exe, std::uint32_t addr,
                                                         std::uint32_t n);
/// Element k is the byte at addr + stride * (from + k), k < to - from.
std::vector<std::uint8_t> exe_byte_run(const ExeText& exe, std::uint32_t addr,
                                       std::uint32_t stride, std::uint32_t from, std::uint32_t to);

}  // namespace gw::sim
