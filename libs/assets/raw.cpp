// libs/assets/raw.cpp: RAW chunk reading, the LZ unpacker and the chunk decoder.
#include "assets/raw.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/text.hpp"

namespace gw::assets {
namespace {

// Four big-endian fields come first: unpacked size and stored size, 4 bytes each, then the CRCs of
// the unpacked and stored bytes, 2 each. Two extra bytes bring the total to 14, and the stored
// stream follows directly.
constexpr std::uint64_t HEADER = 14;

// Each entry is the CRC of its own index as a single byte, found by shifting out eight bits, low
// bit first, and folding in 0xA001 when a 1 drops out. Index 1 goes 0xA001, 0xF001, 0xD801 and so
// on to 0xC0C1.
std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Big-endian is for the chunk header only; fields inside unpacked data are read with le16. Neither
// reader checks bounds, so callers test the length first.
std::uint32_t be32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Sizes and offsets read this way can be negative (0xFFFF gives -1), which is why the decoder
// tests them before using them as lengths.
std::int16_t le_i16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::int16_t>(le16(b, at));
}
void put_le16(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

RawError truncated(std::uint64_t at) {
  RawError e;
  e.kind = RawError::Kind::Truncated;
  e.at = at;
  return e;
}
RawError chunk_error(RawError::Kind kind, std::uint64_t chunk_offset) {
  RawError e;
  e.kind = kind;
  e.chunk_offset = chunk_offset;
  return e;
}
RawError short_chunk(std::uint64_t chunk_offset, std::uint32_t kind) {
  RawError e = chunk_error(RawError::Kind::ShortChunk, chunk_offset);
  e.chunk_kind = kind;
  return e;
}

// The stored stream: control bits MSB first from bit bytes fetched lazily from the same stream
// as the data bytes. The first bit byte has its two top bits skipped.
class Unpacker {
 public:
  Unpacker(std::span<const std::uint8_t> stored, std::uint64_t stream_offset,
           std::uint64_t chunk_offset, std::uint32_t size)
      : in_(stored), base_(stream_offset), chunk_(chunk_offset), size_(size) {
    // Never trust the header's size for the reservation: a stored byte yields a few hundred
    // output bytes at most.
    out_.reserve(std::min<std::uint64_t>(size, stored.size() * 300 + 64));
  }

  // Runs once per object: commands are executed until one reports the end, and the output is then
  // moved out.
  std::expected<std::vector<std::uint8_t>, RawError> run() {
    if (in_.empty()) return std::unexpected(truncated(base_));
    // Six bits remain after the two skipped ones, so the first control bit is bit 5 of byte 0.
    bits_left_ = 6;
    bit_byte_ = in_[0];
    pos_ = 1;
    for (;;) {
      auto step = command();
      if (!step) return std::unexpected(step.error());
      if (*step) break;
    }
    // emit already refuses output past the header's size, so only a stream that ends early gets
    // here with a mismatch.
    if (out_.size() != size_) {
      RawError e = chunk_error(RawError::Kind::Size, chunk_);
      e.expected = size_;
      e.got = out_.size();
      return std::unexpected(e);
    }
    return std::move(out_);
  }

 private:
  // The next bit byte is fetched only when a bit is wanted and none is left. Fetching it as soon
  // as the last bit is used would swallow a data byte, since both kinds come from the same
  // position.
  std::expected<int, RawError> bit() {
    if (bits_left_ == 0) {
      if (pos_ >= in_.size()) return std::unexpected(truncated(base_ + pos_));
      bit_byte_ = in_[pos_++];
      bits_left_ = 8;
    }
    --bits_left_;
    return (bit_byte_ >> bits_left_) & 1;
  }

  // Takes the next stream byte without touching the control bits still waiting in bit_byte_.
  std::expected<std::uint8_t, RawError> byte() {
    if (pos_ >= in_.size()) return std::unexpected(truncated(base_ + pos_));
    return in_[pos_++];
  }

  std::expected<void, RawError> emit(std::uint8_t b) {
    if (out_.size() >= size_) {
      // Stop as soon as the output would pass the header's size.
      RawError e = chunk_error(RawError::Kind::Size, chunk_);
      e.expected = size_;
      e.got = out_.size() + 1;
      return std::unexpected(e);
    }
    out_.push_back(b);
    return {};
  }

  // The distance counts back from the current end of the output and must be at least 1; both
  // callers add 1 to what they read. Going byte by byte lets a copy overlap its own output:
  // distance 1 and length 4 repeats the last byte four times.
  std::expected<void, RawError> copy(std::uint32_t len, std::uint32_t dist) {
    if (dist > out_.size()) return std::unexpected(chunk_error(RawError::Kind::BadOffset, chunk_));
    for (std::uint32_t i = 0; i < len; ++i) {
      // The source index is worked out again for each byte because out_ grows by one each time.
      // emit takes the byte by value, so a reallocation in push_back cannot disturb it.
      if (auto ok = emit(out_[out_.size() - dist]); !ok) return ok;
    }
    return {};
  }

// Reads one control bit into `name`, returning the error from the enclosing function.
#define GW_BIT(name)       \
  const auto name = bit(); \
  if (!name) return std::unexpected(name.error())

  // A prefix code gives the high part h, then a whole byte gives the low part. Control bits 0 mean
  // h = 0, 110 mean 1, 100e mean 2..3, 1a1c1 mean 4..7 and 1a1c0e mean 8..15. Bits 1001 with low
  // byte 16 give 3 * 256 + 16 + 1 = 785. The range is 1..4096.
  std::expected<std::uint32_t, RawError> coded_distance() {
    std::uint32_t h = 0;
    GW_BIT(b1);
    if (*b1 == 1) {
      // Bit a is read before b3 decides how it is used, so the order of these reads is part of the
      // format.
      GW_BIT(a);
      GW_BIT(b3);
      if (*b3 == 0) {
        if (*a == 1) {
          h = 1;
        } else {
          GW_BIT(e);
          h = 2 + static_cast<std::uint32_t>(*e);
        }
      } else {
        GW_BIT(c);
        GW_BIT(b5);
        if (*b5 == 1) {
          h = 4 + 2 * static_cast<std::uint32_t>(*a) + static_cast<std::uint32_t>(*c);
        } else {
          GW_BIT(e);
          h = 8 + 4 * static_cast<std::uint32_t>(*a) + 2 * static_cast<std::uint32_t>(*c) +
              static_cast<std::uint32_t>(*e);
        }
      }
    }
    const auto low = byte();
    if (!low) return std::unexpected(low.error());
    return h * 256 + *low + 1;
  }

  std::expected<void, RawError> copy_coded(std::uint32_t len) {
    const auto d = coded_distance();
    if (!d) return std::unexpected(d.error());
    return copy(len, *d);
  }

  // One command; true at the end of data.
  std::expected<bool, RawError> command() {
    // A leading 0 bit is a literal: one data byte goes straight to the output.
    GW_BIT(b1);
    if (*b1 == 0) {
      const auto v = byte();
      if (!v) return std::unexpected(v.error());
      if (auto ok = emit(*v); !ok) return std::unexpected(ok.error());
      return false;
    }
    GW_BIT(b2);
    // Starts out as success and collects the result of whichever copy or run is chosen, so one
    // check at the end covers those branches.
    std::expected<void, RawError> done;
    if (*b2 == 1) {
      GW_BIT(b3);
      if (*b3 == 0) {
        const auto b = byte();
        if (!b) return std::unexpected(b.error());
        // Bits 110: a two-byte copy whose distance is one plain byte plus 1, so 1..256, without
        // the coded high part.
        done = copy(2, std::uint32_t{*b} + 1);
      } else {
        GW_BIT(b4);
        if (*b4 == 0) {
          done = copy_coded(3);
        } else {
          // Bits 1111: the length byte is taken before the distance is decoded, and swapping the
          // two would read the stream out of order. Values 1..255 give lengths 9..263; 0 is an
          // escape whose next bit tells end of data (0) from no operation (1).
          const auto n = byte();
          if (!n) return std::unexpected(n.error());
          if (*n > 0) {
            done = copy_coded(std::uint32_t{*n} + 8);
          } else {
            GW_BIT(last);
            if (*last == 0) return true;
            return false;  // no operation
          }
        }
      }
    } else {
      GW_BIT(a);
      GW_BIT(b4);
      if (*b4 == 0) {
        // Bits 10a0 give lengths 4 and 5.
        done = copy_coded(4 + static_cast<std::uint32_t>(*a));
      } else if (*a == 0) {
        GW_BIT(c);
        // Bits 1001c give lengths 6 and 7.
        done = copy_coded(6 + static_cast<std::uint32_t>(*c));
      } else {
        GW_BIT(b5);
        if (*b5 == 0) {
          // Bits 10110 give length 8; longer copies use the length byte form.
          done = copy_coded(8);
        } else {
          GW_BIT(w);
          GW_BIT(x);
          GW_BIT(y);
          GW_BIT(z);
          // Bits 10111 start a literal run whose length is a multiple of 4 from 12 to 72. Bits
          // 0101 give 16 + 4 + 12 = 32 bytes.
          const std::uint32_t n = 32 * static_cast<std::uint32_t>(*w) +
                                  16 * static_cast<std::uint32_t>(*x) +
                                  8 * static_cast<std::uint32_t>(*y) +
                                  4 * static_cast<std::uint32_t>(*z) + 12;
          // Testing done in the condition stops the run at the first byte emit refuses, and that
          // error is returned below.
          for (std::uint32_t i = 0; i < n && done; ++i) {
            const auto v = byte();
            if (!v) return std::unexpected(v.error());
            done = emit(*v);
          }
        }
      }
    }
#undef GW_BIT
    if (!done) return std::unexpected(done.error());
    return false;
  }

  std::span<const std::uint8_t> in_;
  std::uint64_t base_;
  std::uint64_t chunk_;
  std::uint32_t size_;
  std::vector<std::uint8_t> out_;
  std::uint64_t pos_ = 0;
  std::uint8_t bit_byte_ = 0;
  int bits_left_ = 0;
};

// Tested on the 8-bit channels because 5 bits cannot tell the cases apart: greens 248 and 251 both
// reduce to 31, yet only the second is a key.
bool is_key(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r == 0 && g >= 251 && b == 0; }

// Red takes the low five bits. Nothing is masked, so a channel above 31 would spill into its
// neighbour.
std::uint16_t pack15(std::uint32_t r5, std::uint32_t g5, std::uint32_t b5) {
  return static_cast<std::uint16_t>(r5 | (g5 << 5) | (b5 << 10));
}

// Keeps colour value 0 for key entries by turning any other black into 1. With a high byte of 0x80
// a key becomes 0x8000 and plain black 0x8001.
std::uint16_t finish_entry(std::uint16_t colour, bool key, std::uint8_t high) {
  if (!key && colour == 0) colour = 1;
  return static_cast<std::uint16_t>((std::uint32_t{high} << 8) | colour);
}

std::vector<std::uint16_t> plain_row(std::span<const std::uint8_t> pal, const RawOptions& o) {
  std::vector<std::uint16_t> row(256);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t r = pal[3 * i], g = pal[3 * i + 1], b = pal[3 * i + 2];
    const bool key = is_key(r, g, b);
    const std::uint16_t c = key ? 0 : pack15(r >> 3, g >> 3, b >> 3);
    row[i] = finish_entry(c, key, o.palette_high[i]);
  }
  return row;
}

// Mixes each colour with o.blend, w1 being the weight of the blend colour. The weights passed in
// add up to 255, and 2040 is 255 * 8, so one division averages and reduces to 5 bits. A channel of
// 200 with weight 140 and a blend of 0 gives (28000 + 127) / 2040 = 13. Weights with a larger sum
// could push a channel past 31.
std::vector<std::uint16_t> blended_row(std::span<const std::uint8_t> pal, const RawOptions& o,
                                       std::uint32_t w1, std::uint32_t w2) {
  std::vector<std::uint16_t> row(256);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t rgb[3] = {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
    const bool key = is_key(rgb[0], rgb[1], rgb[2]);
    std::uint32_t ch[3];
    for (int k = 0; k < 3; ++k) ch[k] = (w1 * o.blend[k] + w2 * rgb[k] + 127) / 2040;
    const std::uint16_t c = key ? 0 : pack15(ch[0], ch[1], ch[2]);
    row[i] = finish_entry(c, key, o.palette_high[i]);
  }
  return row;
}

// Pulls each colour toward the mean of its group of 16 by level / 256. Keys stay out of the mean
// so their green does not tint the neighbours.
std::vector<std::uint16_t> averaged_row(std::span<const std::uint8_t> pal, const RawOptions& o,
                                        std::int32_t level) {
  std::vector<std::uint16_t> row(256);
  for (std::size_t g0 = 0; g0 < 256; g0 += 16) {
    std::int32_t sum[3] = {0, 0, 0}, count = 0;
    for (std::size_t i = g0; i < g0 + 16; ++i) {
      if (is_key(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2])) continue;
      for (int k = 0; k < 3; ++k) sum[k] += pal[3 * i + k];
      ++count;
    }
    std::int32_t avg[3] = {0, 0, 0};
    // A group made only of keys would divide by zero; its zero average is never seen because those
    // entries come out as 0.
    if (count > 0)
      for (int k = 0; k < 3; ++k) avg[k] = sum[k] / count;
    for (std::size_t i = g0; i < g0 + 16; ++i) {
      const bool key = is_key(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
      std::uint32_t ch[3];
      for (int k = 0; k < 3; ++k) {
        const std::int32_t c = pal[3 * i + k];
        // Signed arithmetic is needed as the average may lie below the colour: 100 with average 40
        // and level 128 gives 100 - 30 = 70, then 8 after the shift.
        ch[k] = static_cast<std::uint32_t>(c + level * (avg[k] - c) / 256) >> 3;
      }
      const std::uint16_t c = key ? 0 : pack15(ch[0], ch[1], ch[2]);
      row[i] = finish_entry(c, key, o.palette_high[i]);
    }
  }
  return row;
}

// Halves, then quarters, a kinds 0..3 image in place (same row length).
void shrink(std::span<std::uint8_t> px, std::int64_t w, std::int64_t h, bool eight_bit) {
  // Width and height come from the chunk, so an empty or negative size leaves the pixels
  // untouched.
  if (w <= 0 || h <= 0) return;
  const std::int64_t row = eight_bit ? w : w / 2;
  const auto n = static_cast<std::int64_t>(px.size());
  // The claimed size may exceed the buffer: reads outside it give 0 and writes outside it are
  // dropped.
  auto at = [&](std::int64_t i) -> std::uint8_t { return i >= 0 && i < n ? px[i] : 0; };
  auto put = [&](std::int64_t i, std::uint8_t v) {
    if (i >= 0 && i < n) px[i] = v;
  };
  // Within a pass, a write never lands beyond the byte being read, so going forward uses each
  // source byte before it is overwritten. The second pass works on the buffer as the first left
  // it.
  for (int pass = 0; pass < 2; ++pass) {
    const std::int64_t step = pass == 0 ? 2 : 4;
    for (std::int64_t r = 0; r < h; r += step) {
      if (eight_bit) {
        for (std::int64_t c = 0; c < w; c += step) put((r / step) * row + c / step, at(r * row + c));
      } else {
        // Each written byte packs the low nibbles of two source bytes, step / 2 apart.
        const std::int64_t src_step = step / 2;
        for (std::int64_t j = 0; step * j + src_step < row; ++j) {
          const std::int64_t i = r * row + step * j;
          // In the first pass bytes 0x21 and 0x43 give 0x31: the earlier pixel goes in the low
          // nibble.
          put((r / step) * row + j,
              static_cast<std::uint8_t>((at(i) & 0x0F) | ((at(i + src_step) & 0x0F) << 4)));
        }
      }
    }
  }
}

// Walks the chunks in file order and carries the placement state between them: cursor is the next
// x in the strip at y 0, upper the next x in the strip at y 256, and row_counter the next palette
// row, counting down. Order matters because each image moves these, and placement chunks look up
// slots filled by earlier images. The options are held by reference and must outlive the decoder.
struct Decoder {
  const RawOptions& opt;
  RawPack pack;
  std::uint32_t cursor = 0;
  std::uint32_t upper = 640;
  std::int32_t row_counter = 255;
  bool marker = false;
  std::uint64_t kept_offset = 0;

  void keep(RawChunk& c, std::uint32_t index) {
    // The length is read before the data is moved out of the chunk, which leaves the caller's
    // chunk empty.
    const std::uint64_t len = c.data.size();
    pack.others.push_back(RawKept{std::move(c.data), index, kept_offset, c.kind});
    // Offsets advance in steps of 4, so a 5-byte chunk takes up 8.
    kept_offset += (len + 3) & ~std::uint64_t{3};
  }

  // Palettes are stored as images 256 wide and 1 high at x 768; y selects the row.
  void palette_row(std::vector<std::uint16_t> row, std::uint32_t index, std::uint32_t kind,
                   std::uint32_t y, std::uint32_t variant) {
    pack.images.push_back(RawImage{std::move(row), index, kind, RawImageMode::PaletteRow, variant,
                                   768, y, 256, 1});
  }

  // Pixels of a w x h halfword image starting at `start`, or none when they run past the end.
  static std::optional<std::vector<std::uint16_t>> pixels(const std::vector<std::uint8_t>& d,
                                                          std::int64_t start, std::int64_t w,
                                                          std::int64_t h) {
    // Negative sizes must go before the multiplication, as two negatives would give a positive
    // count.
    if (start < 0 || w < 0 || h < 0) return std::nullopt;
    const std::int64_t count = w * h;
    // start is in bytes and count in halfwords, hence the factor 2.
    if (start + 2 * count > static_cast<std::int64_t>(d.size())) return std::nullopt;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out[i] = le16(d, static_cast<std::uint64_t>(start + 2 * i));
    return out;
  }

  // Width and height are the halfwords at 4 and 8, with pixels from byte 16. The image is placed
  // at the strip's current x, which then moves on by the image width, or by advance_override when
  // that is not 0.
  std::expected<void, RawError> direct_image(const RawChunk& c, std::uint32_t index,
                                             bool upper_half, std::uint32_t advance_override) {
    const std::int64_t w = le_i16(c.data, 4);
    const std::int64_t h = le_i16(c.data, 8);
    auto px = pixels(c.data, 16, w, h);
    if (!px) return std::unexpected(short_chunk(c.offset, c.kind));
    std::uint32_t& cur = upper_half ? upper : cursor;
    pack.images.push_back(RawImage{std::move(*px), index, c.kind, RawImageMode::Direct, 0, cur,
                                   upper_half ? 256u : 0u, static_cast<std::uint32_t>(w),
                                   static_cast<std::uint32_t>(h)});
    cur += advance_override ? advance_override : static_cast<std::uint32_t>(w);
    return {};
  }

  struct PalettedLayout {
    std::int64_t width_px, height, pixel_start;
    std::uint8_t flags;
    std::uint64_t palette;
  };

  // Records where an image went so that later placement chunks can find it. With flag bit 1 set
  // there is no page to describe, so an already filled slot keeps its page and depth; the clut and
  // position are replaced either way.
  void set_slot(std::uint32_t slot, std::uint32_t kind, std::uint8_t flags, std::uint32_t x,
                std::uint32_t y, std::uint32_t clut_row) {
    RawSlot& s = pack.slots[slot];
    const bool eight = (flags & 3) != 0;
    if (flags & 2) {
      if (s.state == SLOT_EMPTY) s = RawSlot{SLOT_SET_NO_PAGE, 0, 0, 0, 0, 0, 0};
    } else {
      s.state = SLOT_SET;
      // The page's x/64 has four bits; beyond them lie the kind-13 bit and the depth bits.
      s.tpage = static_cast<std::uint16_t>(((x / 64) & 0xFu) | (kind == 13 ? 16u : 0u) |
                                           (std::uint32_t{flags & 3u} << 7));
      s.one = 1;
      s.depth = eight ? 1 : 0;
    }
    // 48 is the palette x of 768 in units of 16, and the row sits above those six bits: row 193
    // gives 12400.
    s.clut = static_cast<std::uint16_t>(clut_row * 64 + 48);
    s.x = static_cast<std::uint16_t>(x);
    s.y = static_cast<std::uint16_t>(y);
  }

  // A halfword holds one, two or four pixels depending on the flags, so 64 pixels take 64, 32 or
  // 16 halfwords. Leftover pixels that do not fill a halfword are dropped.
  static std::uint32_t width_halfwords(std::int64_t width_px, std::uint8_t flags) {
    if (flags & 2) return static_cast<std::uint32_t>(width_px);
    return static_cast<std::uint32_t>((flags & 3) != 0 ? width_px / 2 : width_px / 4);
  }

  // Expects at least 780 bytes, which chunk checks first: a 12-byte header and 768 bytes of
  // palette. It emits the palette rows, then the image, then fills the slot numbered like the
  // kind.
  std::expected<void, RawError> paletted(RawChunk& c, std::uint32_t index) {
    const std::uint32_t kind = c.kind;
    std::vector<std::uint8_t>& d = c.data;
    const std::int64_t w_px = le_i16(d, 4);
    std::int64_t h = le_i16(d, 6);
    // The stored offset counts from byte 12 and is cut to an even number: 771 gives 770 + 12 =
    // 782.
    const std::int64_t start = (le_i16(d, 8) / 2) * 2 + 12;
    const std::uint8_t flags = d[10];
    // A view into the chunk data, not a copy, so d must not be resized while it is in use.
    const std::span<const std::uint8_t> pal(d.data() + 12, 768);
    if (start < 0 || w_px < 0) return std::unexpected(short_chunk(c.offset, kind));
    // The start is compared with the size because subspan must not begin past the end. Shrinking
    // has to precede the pixel read below, which picks up the changed bytes.
    if (kind <= 3 && opt.course != 30 && static_cast<std::size_t>(start) <= d.size()) {
      const bool eight = le16(d, 10) != 0;
      shrink(std::span(d).subspan(static_cast<std::size_t>(start)), w_px, h, eight);
    }
    std::uint32_t variant = 0;
    if (kind < 6) {
      // Kinds 0..5 own fixed rows, with variants six rows apart so that no two kinds share one:
      // kind 5 uses 198, 204, 210, 216 and, without flag 0x10, 222.
      palette_row(plain_row(pal, opt), index, kind, kind + 193, variant++);
      palette_row(plain_row(pal, opt), index, kind, kind + 199, variant++);
      if (opt.flags & 0x10) {
        palette_row(averaged_row(pal, opt, 128), index, kind, kind + 205, variant++);
        palette_row(averaged_row(pal, opt, 224), index, kind, kind + 211, variant++);
      } else {
        // The weight of the blend colour grows from 115 to 214 of 255, so the three rows fade step
        // by step toward it.
        palette_row(blended_row(pal, opt, 115, 140), index, kind, kind + 205, variant++);
        palette_row(blended_row(pal, opt, 169, 86), index, kind, kind + 211, variant++);
        palette_row(blended_row(pal, opt, 214, 41), index, kind, kind + 217, variant++);
      }
    } else if (kind == 13) {
      palette_row(plain_row(pal, opt), index, kind, 192, variant++);
    } else {
      palette_row(plain_row(pal, opt), index, kind, static_cast<std::uint32_t>(row_counter) & 511,
                  variant++);
      --row_counter;
    }
    const std::uint32_t w = width_halfwords(w_px, flags);
    // Kinds 13 and 14 have a fixed place at x 960; the rest are laid out from left to right at the
    // cursor.
    const std::uint32_t x = (kind == 13 || kind == 14) ? 960 : cursor;
    const std::uint32_t y = kind == 13 ? 256 : 0;
    if (kind == 14) {
      // The height in the chunk is ignored here; data too short for 128 lines fails in pixels.
      h = 128;
    } else {
      // Palette rows sit at x 768 from y 192 downward, so images that reach that area are cut to
      // 192 lines to keep from covering them.
      const bool second = cursor >= 705 && h >= 192;
      if ((kind != 13 && x > 767) || second) h = std::min<std::int64_t>(h, 192);
    }
    auto px = pixels(d, start, w, h);
    if (!px) return std::unexpected(short_chunk(c.offset, kind));
    pack.images.push_back(RawImage{std::move(*px), index, kind, RawImageMode::Paletted, 0, x, y, w,
                                   static_cast<std::uint32_t>(h)});
    const std::uint32_t clut_row =
        kind <= 6 ? kind + 193 : static_cast<std::uint32_t>(row_counter + 1);
    set_slot(kind, kind, flags, x, y, clut_row);
    // Rounds up to a multiple of 64, the unit of the page field in set_slot: a 100-halfword image
    // at 0 moves the cursor to 128.
    if (kind != 13 && kind != 14) cursor = (cursor + w + 63) & ~63u;
    return {};
  }

  // Kinds 0x24 and 88..95: one plain palette row at the row counter, then the image.
  std::expected<void, RawError> paletted_counter(RawChunk& c, std::uint32_t index, bool upper_half) {
    const std::vector<std::uint8_t>& d = c.data;
    // The two layouts hold the same fields, but kind 0x24 has them 4 bytes later, so its palette
    // starts at 16 rather than 12. The height is unsigned in the shorter layout and signed in the
    // longer one.
    const std::uint64_t hdr = upper_half ? 12 : 16;
    const std::int64_t w_px = upper_half ? le_i16(d, 4) : le_i16(d, 8);
    std::int64_t h = upper_half ? std::int64_t{le16(d, 6)} : std::int64_t{le_i16(d, 10)};
    const std::int64_t start = (le_i16(d, upper_half ? 8 : 12) / 2) * 2 + static_cast<std::int64_t>(hdr);
    const std::uint8_t flags = d[upper_half ? 10 : 14];
    const std::span<const std::uint8_t> pal(d.data() + hdr, 768);
    if (w_px < 0) return std::unexpected(short_chunk(c.offset, c.kind));
    palette_row(plain_row(pal, opt), index, c.kind, static_cast<std::uint32_t>(row_counter) & 511, 0);
    --row_counter;
    const std::uint32_t w = width_halfwords(w_px, flags);
    const std::uint32_t x = upper_half ? upper : cursor;
    const std::uint32_t y = upper_half ? 256 : 0;
    // Same limit as in paletted, needed only in the strip at y 0 because the other one starts
    // below the palette rows.
    if (!upper_half && (x > 767 || (cursor >= 705 && h >= 192))) h = std::min<std::int64_t>(h, 192);
    auto px = pixels(d, start, w, h);
    if (!px) return std::unexpected(short_chunk(c.offset, c.kind));
    pack.images.push_back(RawImage{std::move(*px), index, c.kind, RawImageMode::Paletted, 0, x, y,
                                   w, static_cast<std::uint32_t>(h)});
    // row_counter has already moved on, so adding 1 names the row just written.
    set_slot(upper_half ? 5 : 12, c.kind, flags, x, y, static_cast<std::uint32_t>(row_counter + 1));
    if (upper_half) {
      // The upper strip moves by a fixed 320 whatever the image width, while the lower one moves
      // by the exact width with no rounding to 64.
      upper += 320;
    } else {
      cursor += w;
    }
    // From here on, chunks of kinds 40..47 and 88..95 are kept as data instead of being placed.
    marker = true;
    return {};
  }

  // Rewrites the chunk's fields in place, adding the position of the slot it names. With 40 at
  // byte 16, 8 at byte 20 and a slot at x 128, y 0, bytes 16, 20 and 22 become 10, 138 and 8.
  void placement(RawChunk& c) {
    std::vector<std::uint8_t>& d = c.data;
    const std::int16_t v16 = static_cast<std::int16_t>(le_i16(d, 16) / 4);
    put_le16(d, 16, static_cast<std::uint16_t>(v16));
    const std::uint16_t slot = le16(d, 4);
    std::int32_t sx = 0, sy = 0;
    // The range test must come before the lookup. An unknown or empty slot adds no offset.
    if (slot <= 31 && pack.slots[slot].state != SLOT_EMPTY) {
      sx = pack.slots[slot].x;
      sy = pack.slots[slot].y;
    }
    // Saved first because the next line overwrites byte 20, while byte 22 needs the old value.
    const std::int16_t old20 = le_i16(d, 20);
    put_le16(d, 20, static_cast<std::uint16_t>(v16 + sx));
    put_le16(d, 22, static_cast<std::uint16_t>(old20 + sy));
    const std::int32_t v24 = le_i16(d, 24);
    // Uses the value of byte 24 from before its division by 4: 64 there and 32 at byte 26 give 32
    // * 32 = 1024.
    put_le16(d, 6, static_cast<std::uint16_t>((v24 / 2) * le16(d, 26)));
    put_le16(d, 24, static_cast<std::uint16_t>(v24 / 4));
  }

  void table(const RawChunk& c, std::uint32_t index) {
    const std::vector<std::uint8_t>& d = c.data;
    RawTable t;
    t.chunk_index = index;
    t.value4 = le_i16(d, 4);
    t.value6 = le_i16(d, 6);
    t.word8 = le16(d, 8);
    t.word10 = le16(d, 10);
    // The record width is in bytes: word8 of 8 and word10 of 6 give 4 * 6 = 24 bytes, or 12
    // halfwords.
    const std::uint64_t width = std::uint64_t{t.word8 / 2u} * t.word10;
    // A zero width would never advance the loop below.
    if (width > 0) {
      // Only whole records are taken; leftover bytes at the end are ignored.
      for (std::uint64_t at = 12; at + width <= d.size(); at += width) {
        std::vector<std::uint16_t> rec;
        rec.reserve(width / 2);
        for (std::uint64_t k = 0; k + 1 < width; k += 2) rec.push_back(le16(d, at + k));
        t.records.push_back(std::move(rec));
      }
    }
    pack.tables.push_back(std::move(t));
  }

  // The size a chunk needs where it is placed or read; kinds 40..47 and 88..95 only need it
  // while the image-state marker is clear (once it is set they are kept as they are).
  static std::uint64_t minimum_size(std::uint32_t kind) {
    // The header plus 768 palette bytes: 12 + 768 here and 16 + 768 for kind 0x24. The smaller
    // sizes reach just past the last header field that is read, such as byte 27 for kind 0x21.
    if (kind <= 31 || (kind >= 88 && kind <= 95)) return 780;
    switch (kind) {
      case 0x20: case 0x25: return 16;
      case 0x21: return 28;
      case 0x22: return 12;
      case 0x24: return 784;
      default: return (kind >= 40 && kind <= 47) ? 16 : 4;
    }
  }

  bool kept_by_marker(std::uint32_t kind) const {
    return marker && ((kind >= 40 && kind <= 47) || (kind >= 88 && kind <= 95));
  }

  std::expected<void, RawError> chunk(RawChunk& c, std::uint32_t index) {
    const std::uint32_t kind = c.kind;
    // Comes before the size test, so a kept chunk may be shorter than a placed one of the same
    // kind.
    if (kept_by_marker(kind)) {
      keep(c, index);
      return {};
    }
    if (c.data.size() < minimum_size(kind)) return std::unexpected(short_chunk(c.offset, kind));
    if (kind <= 31) return paletted(c, index);
    switch (kind) {
      case 0x20: {
        auto ok = direct_image(c, index, opt.upper_placement != 0, 0);
        marker = true;
        return ok;
      }
      // The order matters here and in the next case: keep moves the data away, so the fields must
      // be patched or read first.
      case 0x21: placement(c); keep(c, index); return {};
      case 0x22: table(c, index); keep(c, index); return {};
      case 0x24: return paletted_counter(c, index, false);
      case 0x25: return direct_image(c, index, true, 0);
      case 0x26: keep(c, index); return {};
      default: break;
    }
    if (kind >= 40 && kind <= 47) {
      auto ok = direct_image(c, index, true, 320);
      // Uses up a palette row number although no row is written, which shifts the rows of later
      // chunks.
      --row_counter;
      marker = true;
      return ok;
    }
    if (kind >= 88 && kind <= 95) return paletted_counter(c, index, true);
    // Any kind not handled by now, such as 35, 39 or 96..256, is dropped without an error, though
    // it still counts in the chunk index.
    if ((kind >= 48 && kind <= 87) || (kind >= 257 && kind <= 259)) keep(c, index);
    return {};
  }
};

}  // namespace

// Starts from 0 with no final inversion, so empty input gives 0; the ASCII digits 1 to 9 give
// 0xBB3D. The table is built on the first call.
std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes) {
  static const auto table = make_crc16_table();
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
  return crc;
}

std::string debug(const RawError& e) {
  // Prints only the fields that belong to the error's kind, as the others hold defaults. Doubled
  // braces are how fmt writes a literal brace.
  switch (e.kind) {
    case RawError::Kind::Truncated: return fmt::format("Truncated {{ at: {} }}", e.at);
    case RawError::Kind::Crc:
      return fmt::format("Crc {{ chunk_offset: {}, which: {} }}", e.chunk_offset,
                         base::debug_str(e.which));
    case RawError::Kind::Size:
      return fmt::format("Size {{ chunk_offset: {}, expected: {}, got: {} }}", e.chunk_offset,
                         e.expected, e.got);
    case RawError::Kind::BadOffset:
      return fmt::format("BadOffset {{ chunk_offset: {} }}", e.chunk_offset);
    case RawError::Kind::ShortChunk:
      return fmt::format("ShortChunk {{ chunk_offset: {}, kind: {} }}", e.chunk_offset,
                         e.chunk_kind);
  }
  return "?";
}

std::string display(const RawError& e) { return debug(e); }

RawOptions raw_course_options(std::uint32_t course, std::int16_t flags,
                              std::array<std::uint8_t, 3> blend) {
  RawOptions o;
  // 0x80 sets only bit 15 of each palette entry, leaving the 15 colour bits alone.
  o.palette_high.fill(0x80);
  o.course = course;
  o.flags = flags;
  o.blend = blend;
  return o;
}

// Reads one chunk at file offset p: bounds first, then the CRC of the stored bytes, unpacking, and
// the CRC of the result. The data is returned only when all of these pass.
std::expected<RawChunk, RawError> raw_chunk_read(std::span<const std::uint8_t> file,
                                                 std::uint64_t p) {
  // Subtracting from the file size, once p is known to lie within it, avoids the wrap that p +
  // HEADER could suffer for a huge p.
  if (p > file.size() || file.size() - p < HEADER) return std::unexpected(truncated(p));
  RawChunk c;
  c.offset = p;
  c.unpacked_size = be32(file, p);
  c.stored_size = be32(file, p + 4);
  c.crc_unpacked = be16(file, p + 8);
  c.crc_packed = be16(file, p + 10);
  c.extra0 = file[p + 12];
  c.extra1 = file[p + 13];
  if (file.size() - p - HEADER < c.stored_size) return std::unexpected(truncated(file.size()));
  const auto stored = file.subspan(p + HEADER, c.stored_size);
  // Checked before unpacking so that damaged input is reported as a CRC error rather than as some
  // odd failure inside the stream.
  if (crc16_arc(stored) != c.crc_packed) {
    RawError e = chunk_error(RawError::Kind::Crc, p);
    e.which = "packed";
    return std::unexpected(e);
  }
  if (c.stored_size == 0) return std::unexpected(truncated(p + HEADER));
  auto out = Unpacker(stored, p + HEADER, p, c.unpacked_size).run();
  if (!out) return std::unexpected(out.error());
  if (crc16_arc(*out) != c.crc_unpacked) {
    RawError e = chunk_error(RawError::Kind::Crc, p);
    e.which = "unpacked";
    return std::unexpected(e);
  }
  c.data = std::move(*out);
  // The kind is the first little-endian word of the unpacked data and stays in it, so the
  // decoder's field offsets count from that word and start at 4.
  if (c.data.size() >= 4)
    c.kind = std::uint32_t{c.data[0]} | (std::uint32_t{c.data[1]} << 8) |
             (std::uint32_t{c.data[2]} << 16) | (std::uint32_t{c.data[3]} << 24);
  return c;
}

// Reads chunks back to back until four 0xFF bytes stand where a chunk would begin. That mark is
// required: a file that just stops gives Truncated.
std::expected<RawChunks, RawError> raw_chunks(std::span<const std::uint8_t> file) {
  RawChunks out;
  std::uint64_t p = 0;
  for (;;) {
    if (p > file.size() || file.size() - p < 4) return std::unexpected(truncated(p));
    if (file[p] == 0xFF && file[p + 1] == 0xFF && file[p + 2] == 0xFF && file[p + 3] == 0xFF) {
      out.end_offset = p;
      // Counts what lies beyond the 8 bytes that start at the mark: with 20 bytes left from the
      // mark on, this is 12.
      out.trailing_bytes = file.size() - p > 8 ? file.size() - p - 8 : 0;
      return out;
    }
    auto c = raw_chunk_read(file, p);
    if (!c) return std::unexpected(c.error());
    // A chunk without room for its kind word cannot be dispatched, so the whole file is refused;
    // the error carries 0 as the kind.
    if (c->unpacked_size < 4) return std::unexpected(short_chunk(p, 0));
    // Must run before the chunk is moved into the list. Each round advances at least 14 bytes, so
    // the loop ends.
    p += HEADER + c->stored_size;
    out.chunks.push_back(std::move(*c));
  }
}

// Changes the chunks it is given: kept ones lose their data and placement chunks are patched, so
// the same vector cannot be decoded twice. The first error stops the work and discards the partial
// pack.
std::expected<RawPack, RawError> raw_decode_chunks(std::vector<RawChunk>& chunks,
                                                   const RawOptions& options) {
  Decoder d{options, {}};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto ok = d.chunk(chunks[i], static_cast<std::uint32_t>(i)); !ok)
      return std::unexpected(ok.error());
  }
  return std::move(d.pack);
}

std::expected<RawPack, RawError> raw_decode(std::span<const std::uint8_t> file,
                                            const RawOptions& options) {
  // The whole file is read and its CRCs checked before any chunk is decoded, so a damaged last
  // chunk means no images at all.
  auto chunks = raw_chunks(file);
  if (!chunks) return std::unexpected(chunks.error());
  return raw_decode_chunks(chunks->chunks, options);
}

}  // namespace gw::assets
