// libs/assets/img.cpp: PNG writing (signature, IHDR, one IDAT of stored deflate blocks, IEND).
#include "assets/img.hpp"

#include <fmt/format.h>

#include <array>

namespace gw::assets {
namespace {

// Builds a PNG file in memory without compressing anything. png_encode_rgba validates the sizes,
// feeds each row through StoredWriter, which cuts the stream into deflate blocks and sums it, and
// then has png_chunk wrap the results with length and CRC. The sizes must be settled first,
// because StoredWriter needs the exact stream length to mark the last block. The CRC table is
// computed at compile time.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Each step divides by the reflected CRC-32 polynomial, one bit at a time. Entry 128 shifts
    // down to 1 in seven steps and the eighth turns it into 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr auto CRC_TABLE = make_crc_table();

// Leaves the starting value and the final inversion to the caller, so that one CRC can run across
// several spans.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

constexpr std::size_t STORED_BLOCK_MAX = 65535;
constexpr std::uint32_t ADLER_MOD = 65521;
constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Streams the filtered image data (a 0 filter byte before each row) into stored blocks, keeping
// its Adler-32.
struct StoredWriter {
  std::vector<std::uint8_t>& out;
  std::size_t remaining;  // filtered bytes still to come, to size each block header
  // Zero means that the next byte pushed must open a new block.
  std::size_t block_left = 0;
  std::uint32_t a = 1, b = 0;

  void adler(std::span<const std::uint8_t> bytes) {
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the modulo.
    while (!bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 5552);
      for (std::size_t i = 0; i < n; ++i) {
        a += bytes[i];
        b += a;
      }
      a %= ADLER_MOD;
      b %= ADLER_MOD;
      bytes = bytes.subspan(n);
    }
  }

  // A row may be split across blocks. The bytes pushed over the writer's life must add up to
  // exactly the initial remaining count.
  void push(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (block_left == 0) {
        block_left = std::min(remaining, STORED_BLOCK_MAX);
        const auto len = static_cast<std::uint16_t>(block_left);
        // The low bit marks the final block; the zero bits above it select the stored type. A
        // stream of 70000 bytes becomes a block of 65535 with 0, then one of 4465 with 1.
        out.push_back(remaining == block_left ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(len));
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        // Deflate wants the length repeated as its one's complement: 4465 is 0x1171, written as 71
        // 11 8E EE.
        out.push_back(static_cast<std::uint8_t>(~len));
        out.push_back(static_cast<std::uint8_t>(~len >> 8));
      }
      const std::size_t n = std::min(block_left, bytes.size());
      out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      // The checksum covers the image stream only, not the block headers.
      adler(bytes.first(n));
      block_left -= n;
      remaining -= n;
      bytes = bytes.subspan(n);
    }
  }
};

}  // namespace

void png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const auto type_bytes = std::span(reinterpret_cast<const std::uint8_t*>(type.data()), 4);
  // type must hold at least 4 bytes, since exactly 4 are read whatever its size.
  out.insert(out.end(), type_bytes.begin(), type_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, ~crc32_update(crc32_update(0xFFFFFFFFu, type_bytes), data));
}

std::expected<std::vector<std::uint8_t>, PngError> png_encode_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0)
    return std::unexpected(PngError{fmt::format("image size {}x{} is empty", width, height)});
  std::uint64_t need = 0;
  // Width and height near 2^32 would need 2^66 bytes, so the product is checked for overflow
  // before it is compared.
  if (__builtin_mul_overflow(std::uint64_t{width} * 4, std::uint64_t{height}, &need) ||
      need != pixels.size())
    return std::unexpected(
        PngError{fmt::format("pixel buffer of {} bytes does not match a {}x{} RGBA image",
                             pixels.size(), width, height)});
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  // Each row gains one filter byte: a 2x2 image has (8 + 1) * 2 = 18 bytes.
  const std::uint64_t filtered = (row_bytes + 1) * height;
  // A chunk's length field holds at most 2^31 - 1.
  const std::uint64_t idat_size = 2 + filtered + (filtered / STORED_BLOCK_MAX + 1) * 5 + 4;
  if (idat_size > 0x7FFFFFFF)
    return std::unexpected(PngError{
        fmt::format("a {}x{} image needs {} bytes of image data, more than one PNG chunk holds",
                    width, height, idat_size)});

  std::vector<std::uint8_t> idat;
  idat.reserve(filtered + filtered / STORED_BLOCK_MAX * 5 + 16);
  idat.push_back(0x78);
  idat.push_back(0x01);
  StoredWriter w{idat, static_cast<std::size_t>(filtered)};
  const std::uint8_t filter_none = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    w.push(std::span(&filter_none, 1));
    w.push(pixels.subspan(y * row_bytes, row_bytes));
  }
  // The zlib stream ends with the Adler-32 in big-endian order, b in the high half; it is complete
  // only after the last row.
  put_be32(idat, w.b << 16 | w.a);

  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // 8 bits per channel, colour type 6 (RGBA), then the standard compression and filter methods and
  // no interlacing.
  for (const std::uint8_t v : {8, 6, 0, 0, 0}) ihdr.push_back(v);

  std::vector<std::uint8_t> out(std::begin(SIGNATURE), std::end(SIGNATURE));
  out.reserve(idat.size() + 64);
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

}  // namespace gw::assets
