// libs/assets/lib.cpp: bounds-checked readers and the lookups made in the executable's bytes.
#include "assets/lib.hpp"

#include <cmath>
#include <fmt/format.h>

#include "base/text.hpp"

namespace gw::assets {

// Reads little-endian values from a byte buffer and reports a bad position as an error instead of
// reading past the end. check_range is the gate behind the fixed-size readers. The executable
// lookups build on them: most confirm the file's signature, turn a console address into a file
// offset with exe_file_offset and then read there. exe_course_raw_path instead relies on a fixed
// load address and does not test the signature.
std::string debug(const AssetError& e) {
  return fmt::format("Error {{ offset: {}, msg: {} }}", e.offset, base::debug_str(e.msg));
}

AssetError past_end(std::uint64_t n, std::uint64_t len, std::uint64_t pos) {
  return AssetError{pos, fmt::format("read of {} bytes past end (len 0x{:x})", n, len)};
}

// pos is compared first so that len - pos cannot wrap, and pos + n is never formed. With len 10
// and pos 8, n = 2 passes and n = 4 fails; zero bytes at pos = len pass.
std::expected<void, AssetError> check_range(std::uint64_t len, std::uint64_t pos,
                                            std::uint64_t n) {
  if (pos > len || n > len - pos) return std::unexpected(past_end(n, len, pos));
  return {};
}

std::expected<std::uint8_t, AssetError> read_u8(ByteSpan bytes, std::uint64_t pos) {
  if (auto ok = check_range(bytes.size(), pos, 1); !ok) return std::unexpected(ok.error());
  return bytes[pos];
}

std::expected<std::uint16_t, AssetError> read_u16(ByteSpan bytes, std::uint64_t pos) {
  if (auto ok = check_range(bytes.size(), pos, 2); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

std::expected<std::uint32_t, AssetError> read_u32(ByteSpan bytes, std::uint64_t pos) {
  if (auto ok = check_range(bytes.size(), pos, 4); !ok) return std::unexpected(ok.error());
  // The bytes are widened before shifting, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<std::uint32_t>(bytes[pos]) | (static_cast<std::uint32_t>(bytes[pos + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[pos + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[pos + 3]) << 24);
}

bool is_psx_exe(ByteSpan exe) {
  static constexpr char MAGIC[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  if (exe.size() < EXE_HEADER_SIZE) return false;
  for (int i = 0; i < 8; ++i)
    if (exe[i] != static_cast<std::uint8_t>(MAGIC[i])) return false;
  return true;
}

std::uint64_t exe_file_offset(ByteSpan exe, std::uint32_t addr) {
  const std::uint32_t load = *read_u32(exe, EXE_LOAD_ADDR_OFFSET);
  // The difference wraps in 32 bits before it is widened, so an address below the load address
  // becomes a very large offset for the later range check to judge. Loaded at 0x80010000, address
  // 0x800A88C0 lies at 0x988C0 + 0x800 = 0x990C0.
  return std::uint64_t{static_cast<std::uint32_t>(addr - load)} + EXE_HEADER_SIZE;
}

namespace {

AssetError not_exe() { return AssetError{0, "not a PS-X EXE"}; }

}  // namespace

std::expected<std::vector<std::int16_t>, AssetError> exe_sin_table(ByteSpan exe) {
  if (!is_psx_exe(exe)) return std::unexpected(not_exe());
  const std::uint64_t f = exe_file_offset(exe, EXE_SINE_TABLE);
  const std::uint64_t n = std::uint64_t{EXE_SINE_COUNT} * 2;
  // exe_read_i16s does no checking of its own, so the whole table is checked here.
  if (auto ok = check_range(exe.size(), f, n); !ok) return std::unexpected(ok.error());
  return exe_read_i16s(exe, f, 0, EXE_SINE_COUNT);
}

std::optional<std::uint16_t> exe_course_flags(ByteSpan exe, std::uint64_t course) {
  if (!is_psx_exe(exe)) return std::nullopt;
  const std::uint64_t base = exe_file_offset(exe, EXE_COURSE_RECORDS + 6);
  // Records are 12 bytes apart; this keeps base + 12 * course from wrapping round to a valid
  // offset.
  if (course > (UINT64_MAX - base) / 12) return std::nullopt;
  auto v = read_u16(exe, base + 12 * course);
  if (!v) return std::nullopt;
  return *v;
}

std::expected<std::uint8_t, AssetError> exe_course_byte(ByteSpan exe, std::uint64_t course) {
  if (!is_psx_exe(exe)) return std::unexpected(not_exe());
  const std::uint64_t base = exe_file_offset(exe, EXE_COURSE_RECORDS + 11);
  // The true position does not fit 64 bits, so the error carries the largest value instead.
  if (course > (UINT64_MAX - base) / 12) return std::unexpected(past_end(1, exe.size(), UINT64_MAX));
  return read_u8(exe, base + 12 * course);
}

std::optional<std::string> exe_course_raw_path(ByteSpan exe, std::uint32_t course) {
  // This is where EXE_COURSE_POINTERS falls in a file loaded at FIXED_LOAD: 0x9CAA0 + 0x800 =
  // 643744.
  static constexpr std::uint64_t POINTER_TABLE_OFFSET = 643744;
  static constexpr std::uint32_t FIXED_LOAD = 0x80010000;
  if (course == 10 || course > 36) return std::nullopt;
  const auto ptr = read_u32(exe, POINTER_TABLE_OFFSET + 4ull * course);
  if (!ptr || *ptr < FIXED_LOAD) return std::nullopt;
  const std::uint64_t start = std::uint64_t{*ptr - FIXED_LOAD} + EXE_HEADER_SIZE;
  if (start >= exe.size()) return std::nullopt;
  std::uint64_t end = start;
  while (end < exe.size() && exe[end] != 0) ++end;
  // The name must end in a NUL inside the file; one cut off by the end of the file is refused.
  if (end == exe.size()) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(exe.data() + start), end - start);
  if (!base::utf8_valid(name)) return std::nullopt;
  std::string path = base::ascii_upper(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return fmt::format("{}.RAW", path);
}

// Half a turn, pi, becomes 2048, so y = 1, x = 1 gives 512 and y = 0, x = -1 gives 2048. The tests
// before the cast keep it defined, as converting NaN or an out-of-range double is not.
std::int32_t psx_atan2(std::int32_t y, std::int32_t x) {
  const double a = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 2048.0 /
                   3.141592653589793;
  const double r = std::round(a);  // halves away from zero
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

std::vector<std::int16_t> exe_read_i16s(ByteSpan exe, std::uint64_t base, std::uint64_t i0,
                                        std::uint64_t i1) {
  std::vector<std::int16_t> out;
  // Also keeps i1 - i0 from wrapping to a huge reservation when the bounds are reversed.
  if (i1 <= i0) return out;
  out.reserve(i1 - i0);
  for (std::uint64_t i = i0; i < i1; ++i) {
    const std::uint64_t at = base + 2 * i;
    out.push_back(static_cast<std::int16_t>(exe[at] | (exe[at + 1] << 8)));
  }
  return out;
}

}  // namespace gw::assets
