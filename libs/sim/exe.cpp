// libs/sim/exe.cpp: the executable's text image and its reads by PlayStation address.
#include "sim/exe.hpp"

#include <fmt/format.h>

#include "assets/lib.hpp"
#include "base/fault.hpp"
#include "base/text.hpp"

namespace gw::sim {

// The signature test runs first because the two header fields below are dereferenced without a
// test of their own. Bytes past the declared text are allowed and dropped, while a file that ends
// too early is an error.
std::expected<ExeText, ExeError> exe_text_from_psx(std::span<const std::uint8_t> file) {
  if (!assets::is_psx_exe(file)) return std::unexpected(ExeError{"not a PS-X EXE"});
  const std::uint32_t size = *assets::read_u32(file, assets::EXE_TEXT_SIZE_OFFSET);
  const std::uint32_t dest = *assets::read_u32(file, assets::EXE_LOAD_ADDR_OFFSET);
  const std::uint64_t need = assets::EXE_HEADER_SIZE + size;
  if (file.size() < need)
    return std::unexpected(ExeError{fmt::format("short text: {} < {}", file.size(), need)});
  const auto first = file.begin() + static_cast<std::ptrdiff_t>(assets::EXE_HEADER_SIZE);
  // The text is copied, so the result stays valid after the caller's file buffer is gone.
  return ExeText{std::vector<std::uint8_t>(first, first + size), dest};
}

bool exe_readable(const ExeText& exe, std::uint32_t addr) {
  // The lower bound is tested first so the subtraction cannot wrap. Comparing offsets also avoids
  // computing an end address: with base 0x80010000 and 0x100 bytes, 0x800100FF is readable and
  // 0x80010100 is not.
  return addr >= exe.base && std::uint64_t{addr} - exe.base < exe.bytes.size();
}

std::uint8_t exe_u8(const ExeText& exe, std::uint32_t addr) {
  if (!exe_readable(exe, addr))
    base::tick_fault(fmt::format("address {:08X} outside ZQVX_518.26 text", addr));
  return exe.bytes[addr - exe.base];
}

// The low byte comes first, so bytes 34 12 read as 0x1234. Both go through exe_u8, so a value
// straddling the end of the text faults, and the address needs no alignment.
std::uint16_t exe_u16(const ExeText& exe, std::uint32_t addr) {
  const std::uint8_t lo = exe_u8(exe, addr);
  const std::uint8_t hi = exe_u8(exe, addr + 1);
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::int16_t exe_i16(const ExeText& exe, std::uint32_t addr) {
  return static_cast<std::int16_t>(exe_u16(exe, addr));
}

std::uint32_t exe_u32(const ExeText& exe, std::uint32_t addr) {
  std::uint32_t v = 0;
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more never reaches
  // a sign bit.
  for (std::uint32_t i = 0; i < 4; ++i) v |= std::uint32_t{exe_u8(exe, addr + i)} << (8 * i);
  return v;
}

std::string exe_c_string(const ExeText& exe, std::uint32_t addr) {
  std::string out;
  if (addr < exe.base) return out;
  while (exe_readable(exe, addr)) {
    const std::uint8_t b = exe.bytes[addr - exe.base];
    // The length is tested before appending: at 63 bytes one more character still goes in, at 64
    // none does. The end of the text stops the string just as a NUL does.
    if (b == 0 || out.size() > 63) break;
    base::append_utf8(out, b);
    ++addr;
  }
  return out;
}

std::vector<std::int16_t> exe_i16_run(const ExeText& exe, std::uint32_t addr, std::uint32_t n) {
  std::vector<std::int16_t> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(exe_i16(exe, addr + 2 * i));
  return out;
}

std::vector<std::array<std::uint8_t, 8>> exe_record8_run(const ExeText& exe, std::uint32_t addr,
                                                         std::uint32_t n) {
  std::vector<std::array<std::uint8_t, 8>> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 8> rec{};
    for (std::uint32_t k = 0; k < 8; ++k) rec[k] = exe_u8(exe, addr + 8 * i + k);
    out.push_back(rec);
  }
  return out;
}

std::vector<std::uint8_t> exe_byte_run(const ExeText& exe, std::uint32_t addr,
                                       std::uint32_t stride, std::uint32_t from,
                                       std::uint32_t to) {
  std::vector<std::uint8_t> out;
  // An empty or reversed range returns here, before to - from could wrap to a huge count.
  if (to <= from) return out;
  out.reserve(to - from);
  // With stride 4, from 2 and to 5, the bytes at addr + 8, + 12 and + 16 are read.
  for (std::uint32_t k = 0; k < to - from; ++k) out.push_back(exe_u8(exe, addr + stride * (from + k)));
  return out;
}

}  // namespace gw::sim
