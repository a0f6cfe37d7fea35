// libs/video/vlc.cpp: the VLC table and the frame bitstream decoder.
#include "video/vlc.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/fault.hpp"

namespace gw::video {

// The coefficient codes after a block's first, as MPEG-1 video codes them (dct_coeff_next),
// without the sign bit.
const std::array<RunLevelCode, 111> RUN_LEVEL_CODES = {{
    {"11", 0, 1},
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"00101", 0, 3},
    {"00111", 3, 1},
    {"00110", 4, 1},
    {"000110", 1, 2},
    {"000111", 5, 1},
    {"000101", 6, 1},
    {"000100", 7, 1},
    {"0000110", 0, 4},
    {"0000100", 2, 2},
    {"0000111", 8, 1},
    {"0000101", 9, 1},
    {"00100110", 0, 5},
    {"00100001", 0, 6},
    {"00100101", 1, 3},
    {"00100100", 3, 2},
    {"00100111", 10, 1},
    {"00100011", 11, 1},
    {"00100010", 12, 1},
    {"00100000", 13, 1},
    {"0000001010", 0, 7},
    {"0000001100", 1, 4},
    {"0000001011", 2, 3},
    {"0000001111", 4, 2},
    {"0000001001", 5, 2},
    {"0000001110", 14, 1},
    {"0000001101", 15, 1},
    {"0000001000", 16, 1},
    {"000000011101", 0, 8},
    {"000000011000", 0, 9},
    {"000000010011", 0, 10},
    {"000000010000", 0, 11},
    {"000000011011", 1, 5},
    {"000000010100", 2, 4},
    {"000000011100", 3, 3},
    {"000000010010", 4, 3},
    {"000000011110", 6, 2},
    {"000000010101", 7, 2},
    {"000000010001", 8, 2},
    {"000000011111", 17, 1},
    {"000000011010", 18, 1},
    {"000000011001", 19, 1},
    {"000000010111", 20, 1},
    {"000000010110", 21, 1},
    {"0000000011010", 0, 12},
    {"0000000011001", 0, 13},
    {"0000000011000", 0, 14},
    {"0000000010111", 0, 15},
    {"0000000010110", 1, 6},
    {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},
    {"0000000010011", 3, 4},
    {"0000000010010", 5, 3},
    {"0000000010001", 9, 2},
    {"0000000010000", 10, 2},
    {"0000000011111", 22, 1},
    {"0000000011110", 23, 1},
    {"0000000011101", 24, 1},
    {"0000000011100", 25, 1},
    {"0000000011011", 26, 1},
    {"00000000011111", 0, 16},
    {"00000000011110", 0, 17},
    {"00000000011101", 0, 18},
    {"00000000011100", 0, 19},
    {"00000000011011", 0, 20},
    {"00000000011010", 0, 21},
    {"00000000011001", 0, 22},
    {"00000000011000", 0, 23},
    {"00000000010111", 0, 24},
    {"00000000010110", 0, 25},
    {"00000000010101", 0, 26},
    {"00000000010100", 0, 27},
    {"00000000010011", 0, 28},
    {"00000000010010", 0, 29},
    {"00000000010001", 0, 30},
    {"00000000010000", 0, 31},
    {"000000000011000", 0, 32},
    {"000000000010111", 0, 33},
    {"000000000010110", 0, 34},
    {"000000000010101", 0, 35},
    {"000000000010100", 0, 36},
    {"000000000010011", 0, 37},
    {"000000000010010", 0, 38},
    {"000000000010001", 0, 39},
    {"000000000010000", 0, 40},
    {"000000000011111", 1, 8},
    {"000000000011110", 1, 9},
    {"000000000011101", 1, 10},
    {"000000000011100", 1, 11},
    {"000000000011011", 1, 12},
    {"000000000011010", 1, 13},
    {"000000000011001", 1, 14},
    {"0000000000010011", 1, 15},
    {"0000000000010010", 1, 16},
    {"0000000000010001", 1, 17},
    {"0000000000010000", 1, 18},
    {"0000000000010100", 6, 3},
    {"0000000000011010", 11, 2},
    {"0000000000011001", 12, 2},
    {"0000000000011000", 13, 2},
    {"0000000000010111", 14, 2},
    {"0000000000010110", 15, 2},
    {"0000000000010101", 16, 2},
    {"0000000000011111", 27, 1},
    {"0000000000011110", 28, 1},
    {"0000000000011101", 29, 1},
    {"0000000000011100", 30, 1},
    {"0000000000011011", 31, 1},
}};

namespace {

// The coded bits after the header: 16-bit little-endian words read from their top bit down;
// words that do not lie wholly inside the data read as zero.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> coded) : coded_(coded) {}
  std::uint64_t position() const { return pos_; }
  // Joins the current word and the next so that 16 bits can straddle them, without moving the
  // position. At position 20 the words are 1 and 2 and the shift is 12; the mask then drops the
  // four bits already consumed.
  std::uint32_t peek16() const {
    const std::uint64_t w = pos_ / 16;
    const std::uint32_t pair = word(w) << 16 | word(w + 1);
    return pair >> (16 - pos_ % 16) & 0xFFFF;
  }
  void skip(unsigned n) { pos_ += n; }
  // Takes n bits off the front of a 16-bit peek, so n must not exceed 16. Past the end it yields
  // zeros while the position goes on growing.
  std::uint32_t read(unsigned n) {
    const std::uint32_t v = peek16() >> (16 - n);
    pos_ += n;
    return v;
  }

 private:
  // Five coded bytes give words 0 and 1; word 2 would need byte 5 as well, so it reads as zero and
  // the odd byte is dropped.
  std::uint32_t word(std::uint64_t w) const {
    const std::uint64_t at = 2 * w;
    return at + 1 < coded_.size() ? base::le_u16(coded_, static_cast<std::size_t>(at)) : 0u;
  }
  std::span<const std::uint8_t> coded_;
  std::uint64_t pos_ = 0;
};

}  // namespace

std::string display(const VlcError& e) {
  switch (e.kind) {
    case VlcErrorKind::OutOfData:
      return "out of data";
    case VlcErrorKind::BadHeader:
      return fmt::format("bad header (version {})", e.version);
    case VlcErrorKind::BadCode:
      return fmt::format("bad code in block {} at bit {}", e.block, e.position);
    case VlcErrorKind::BadSize:
      return fmt::format("frame size {}x{} refused", e.width, e.height);
  }
  // Reached only if kind holds a value outside the enum. With no default label, a compiler can
  // warn when a new kind lacks its case.
  return "";
}

// Fills all the slots whose index begins with the code, so one lookup with the next 16 bits finds
// it whatever follows. "011" has v = 3 and n = 3: it starts at 0x6000 and takes 0x2000 slots, up
// to 0x7FFF.
void vlc_table_insert(VlcTable& table, std::string_view code, std::uint32_t payload) {
  if (code.empty() || code.size() > 16) base::fatal(fmt::format("bad code {}", code));
  std::uint32_t v = 0;
  for (const char c : code) {
    if (c != '0' && c != '1') base::fatal(fmt::format("bad code {}", code));
    v = v << 1 | static_cast<std::uint32_t>(c - '0');
  }
  const auto n = static_cast<std::uint32_t>(code.size());
  const std::uint32_t first = v << (16 - n);
  for (std::uint32_t i = first; i < first + (1u << (16 - n)); ++i) {
    // Zero can mark a free slot because a stored entry holds a length of at least 1. The payload
    // must leave bits 0-7 clear, or the OR would corrupt that length.
    if (table[i] != 0) base::fatal(fmt::format("overlapping code {}", code));
    table[i] = payload | n;
  }
}

void vlc_table_build(VlcTable& table) {
  vlc_table_insert(table, "10", VLC_END_OF_BLOCK);
  vlc_table_insert(table, "000001", VLC_ESCAPE);
  // The lengths stored here leave out the sign bit, which the decoder reads separately. "0100"
  // with run 0 and level 2 becomes 2 << 16 | 4 in slots 0x4000 to 0x4FFF.
  for (const RunLevelCode& c : RUN_LEVEL_CODES)
    vlc_table_insert(table, c.bits, std::uint32_t{c.run} << 8 | std::uint32_t{c.level} << 16);
}

const VlcTable& vlc_table() {
  // A local static is initialised once even when several threads arrive together, and the table is
  // const from then on, so they can share it without a lock.
  static const VlcTable table = [] {
    VlcTable t{};
    vlc_table_build(t);
    return t;
  }();
  return table;
}

std::expected<FrameHeader, VlcError> vlc_decode_frame(std::span<const std::uint8_t> data,
                                                      std::size_t blocks,
                                                      std::vector<std::uint16_t>& codes) {
  // Must come before the header fields are read, since those reach up to byte 7.
  if (data.size() < FRAME_HEADER_BYTES) return std::unexpected(VlcError::out_of_data());
  const FrameHeader header{base::le_u16(data, 0), base::le_u16(data, 4), base::le_u16(data, 6)};
  // Both failures carry the version found, so a wrong magic with version 2 is also reported as
  // version 2.
  if (base::le_u16(data, 2) != FRAME_MAGIC || header.version != FRAME_VERSION)
    return std::unexpected(VlcError::bad_header(header.version));
  if (blocks == 0) return header;
  const VlcTable& table = vlc_table();
  const auto coded = data.subspan(FRAME_HEADER_BYTES);
  BitReader bits(coded);
  const std::uint32_t q = header.scale;
  for (std::size_t b = 0; b < blocks; ++b) {
    // The end of the data is tested only between blocks. A block that starts inside the data and
    // runs past it reads zeros, and sixteen zero bits have no table entry, so the inner loop still
    // ends, with BadCode.
    if (bits.position() / 8 >= coded.size()) return std::unexpected(VlcError::out_of_data());
    // The DC fills the low ten bits, so the sum cannot carry into the scale; the cast keeps the
    // scale's low six bits. Scale 1 and DC 1 give 0x0401.
    codes.push_back(static_cast<std::uint16_t>((q << 10) + bits.read(10)));
    for (;;) {
      const std::uint32_t e = table[bits.peek16()];
      if (e == 0) return std::unexpected(VlcError::bad_code(b, bits.position()));
      // The peek took 16 bits, but only the code's own length is consumed; the rest belongs to the
      // sign, the escaped word or the next code.
      bits.skip(e & 0xFF);
      if (e & VLC_END_OF_BLOCK) {
        codes.push_back(MDEC_END_OF_BLOCK);
        break;
      }
      if (e & VLC_ESCAPE) {
        // An escaped word is passed on unchanged and not examined: even 0xFE00 here would not end
        // the block, which takes the "10" code.
        codes.push_back(static_cast<std::uint16_t>(bits.read(16)));
        continue;
      }
      const std::uint32_t run = e >> 8 & 0xFF;
      std::uint32_t level = e >> 16 & 0x1FFF;
      // The sign bit follows the code, 1 meaning negative. Unsigned negation and the ten-bit mask
      // give two's complement: level 40 becomes 0x3D8, and with run 0 that is the whole code.
      if (bits.read(1)) level = 0u - level;
      codes.push_back(static_cast<std::uint16_t>(run << 10 | (level & 0x3FF)));
    }
  }
  return header;
}

}  // namespace gw::video
