// libs/assets/lib.hpp: what every file parser shares: bounds-checked little-endian readers, the
// positioned parse error, the PS-X EXE layout and the few lookups made directly in its bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gw::assets {

using ByteSpan = std::span<const std::uint8_t>;

/// A positioned parse error: where the failing read or check began, and why.
struct AssetError {
  std::uint64_t offset = 0;
  std::string msg;
  bool operator==(const AssetError&) const = default;
};

/// `Error { offset: 4, msg: "…" }`.
std::string debug(const AssetError& e);

/// The past-end error: "read of {n} bytes past end (len 0x{len:x})" at `pos`.
AssetError past_end(std::uint64_t n, std::uint64_t len, std::uint64_t pos);

std::expected<std::uint8_t, AssetError> read_u8(ByteSpan bytes, std::uint64_t pos);
std::expected<std::uint16_t, AssetError> read_u16(ByteSpan bytes, std::uint64_t pos);
std::expected<std::uint32_t, AssetError> read_u32(ByteSpan bytes, std::uint64_t pos);
/// Succeeds when pos + n <= len without overflow.
std::expected<void, AssetError> check_range(std::uint64_t len, std::uint64_t pos, std::uint64_t n);

// The PS-X EXE file: 2048-byte header, then the text loaded at the header's address.
inline constexpr std::uint64_t EXE_HEADER_SIZE = 2048;
inline constexpr std::uint32_t EXE_LOAD_ADDR_OFFSET = 24;
inline constexpr std::uint32_t EXE_TEXT_SIZE_OFFSET = 28;
inline constexpr std::uint32_t EXE_SINE_TABLE = 0x800A88C0;
inline constexpr std::uint32_t EXE_SINE_COUNT = 5120;
inline constexpr std::uint32_t EXE_COURSE_RECORDS = 0x800ACB34;
inline constexpr std::uint32_t EXE_COURSE_POINTERS = 0x800ACAA0;

/// True when the bytes are at least a header long and start with "PS-X EXE".
bool is_psx_exe(ByteSpan exe);
/// Offset in the file of PlayStation address `addr` (32-bit wrapped difference from the
/// header's load address, plus the header). The caller has checked is_psx_exe.
std::uint64_t exe_file_offset(ByteSpan exe, std::uint32_t addr);

/// The 5120 sine entries (16384 = 1.0, cos(i) = entry i + 1024).
std::expected<std::vector<std::int16_t>, AssetError> exe_sin_table(ByteSpan exe);
/// The u16 at +6 of course record `course`, or none.
std::optional<std::uint16_t> exe_course_flags(ByteSpan exe, std::uint64_t course);
/// The byte at +11 of course record `course`.
std::expected<std::uint8_t, AssetError> exe_course_byte(ByteSpan exe, std::uint64_t course);
/// The disc path of the course's RAW file ("COURSES/DOCK.RAW"), or none.
std::optional<std::string> exe_course_raw_path(ByteSpan exe, std::uint32_t course);
/// Direction of (x, y) in PlayStation angle units (4096 a turn), -2048..2048.
std::int32_t psx_atan2(std::int32_t y, std::int32_t x);
/// i1 - i0 little-endian i16 values at base + 2i; the caller guarantees the range is inside.
std::vector<std::int16_t> exe_read_i16s(ByteSpan exe, std::uint64_t base, std::uint64_t i0,
                                        std::uint64_t i1);

}  // namespace gw::assets
