// testkit/raw.cpp: the RAW writer and its LZ packer.
#include "testkit/raw.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace gw::testkit {
namespace {

// Packs bytes into an LZ stream and wraps it as the chunks of a RAW file. lz_pack searches for
// repeats and lists them as LzOp commands, lz_encode writes those through encode into the bit
// writer and closes the stream, and raw_chunk puts the sizes and checksums in front. Command bits
// and whole bytes share one buffer, so the order of calls on the writer is the format itself. The
// chunk data functions build unpacked contents, which RawBuilder packs and joins.
class RawBitWriter {
 public:
  explicit RawBitWriter(std::uint8_t top_bits) {
    // The first byte gives its top two bits to top_bits, which leaves six for commands.
    out_.push_back(static_cast<std::uint8_t>((top_bits & 3) << 6));
    bit_pos_ = 0;
    left_ = 6;
  }
  void bit(int b) {
    // A new flag byte is reserved only when a bit needs it. Whole bytes written meanwhile land
    // behind the current flag byte, so bit_pos_ remembers where that one is.
    if (left_ == 0) {
      bit_pos_ = out_.size();
      out_.push_back(0);
      left_ = 8;
    }
    --left_;
    if (b) out_[bit_pos_] = static_cast<std::uint8_t>(out_[bit_pos_] | (1 << left_));
  }
  void bits(std::initializer_list<int> bs) {
    for (int b : bs) bit(b);
  }
  void byte(std::uint8_t v) { out_.push_back(v); }
  Bytes take() { return std::move(out_); }

  void distance(std::uint32_t d) {
    if (d < 1 || d > 4096) std::abort();
    // The distance less one is a 12-bit value: its high four bits become a prefix code and its low
    // eight a whole byte. For 1000 that is 0x3E7, so h is 3, the bits are 1, 0, 0, 1 and the byte
    // is 0xE7.
    const std::uint32_t v = d - 1, h = v >> 8;
    if (h == 0) {
      bit(0);
    } else if (h == 1) {
      bits({1, 1, 0});
    } else if (h <= 3) {
      bits({1, 0, 0, int(h - 2)});
    } else if (h <= 7) {
      const std::uint32_t k = h - 4;
      bits({1, int(k >> 1), 1, int(k & 1), 1});
    } else {
      const std::uint32_t k = h - 8;
      // The fifth bit is 0 here and 1 in the branch above, which tells the two ranges apart.
      bits({1, int((k >> 2) & 1), 1, int((k >> 1) & 1), 0, int(k & 1)});
    }
    byte(static_cast<std::uint8_t>(v & 0xFF));
  }

 private:
  Bytes out_;
  std::size_t bit_pos_ = 0;
  int left_ = 0;
};

void encode(RawBitWriter& w, const LzOp& op) {
  switch (op.kind) {
    case LzOp::Kind::Literal:
      w.bit(0);
      w.byte(op.literal);
      return;
    case LzOp::Kind::Nop:
      // Long copies begin with the same four bits but a count of 1 to 255, so a zero count marks a
      // special command. The bit after it is 1 here and 0 for the end of the stream.
      w.bits({1, 1, 1, 1});
      w.byte(0);
      w.bit(1);
      return;
    case LzOp::Kind::RawBlock: {
      // The four bits of k cover 12 to 72 bytes: 20 bytes give 2. Below 12 the subtraction wraps,
      // but the next line aborts before k is used.
      const std::uint32_t k = (static_cast<std::uint32_t>(op.raw.size()) - 12) / 4;
      if (op.raw.size() < 12 || op.raw.size() > 72 || op.raw.size() % 4) std::abort();
      w.bits({1, 0, 1, 1, 1, int((k >> 3) & 1), int((k >> 2) & 1), int((k >> 1) & 1), int(k & 1)});
      for (std::uint8_t b : op.raw) w.byte(b);
      return;
    }
    case LzOp::Kind::Copy:
      break;
  }
  const std::uint32_t len = op.length, d = op.distance;
  // The shortest copy stores its distance in one byte with no prefix, hence the limit of 256.
  if (len == 2) {
    if (d > 256) std::abort();
    w.bits({1, 1, 0});
    w.byte(static_cast<std::uint8_t>(d - 1));
  } else if (len == 3) {
    w.bits({1, 1, 1, 0});
    w.distance(d);
  } else if (len == 4 || len == 5) {
    w.bits({1, 0, int(len - 4), 0});
    w.distance(d);
  } else if (len == 6 || len == 7) {
    w.bits({1, 0, 0, 1, int(len - 6)});
    w.distance(d);
  } else if (len == 8) {
    w.bits({1, 0, 1, 1, 0});
    w.distance(d);
  } else if (len >= 9 && len <= 263) {
    w.bits({1, 1, 1, 1});
    w.byte(static_cast<std::uint8_t>(len - 8));
    w.distance(d);
  } else {
    std::abort();
  }
}

}  // namespace

std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes) {
  // Starts from zero and takes the low bit first, so empty input gives 0 and the single byte 1
  // gives 0xC0C1.
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

Bytes lz_encode(std::span<const LzOp> ops, std::uint8_t top_bits) {
  RawBitWriter w(top_bits);
  for (const LzOp& op : ops) encode(w, op);
  // The end command is written even for an empty list, which gives the two bytes 0x3C and 0x00
  // when top_bits is 0.
  w.bits({1, 1, 1, 1});
  w.byte(0);
  w.bit(0);
  return w.take();
}

Bytes lz_pack(std::span<const std::uint8_t> data, std::uint8_t top_bits) {
  std::vector<LzOp> ops;
  // Positions of each byte pair, in rising order.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> seen;
  Bytes pending;
  auto flush_literals = [&] {
    std::size_t i = 0;
    while (pending.size() - i >= 12) {
      // Takes the largest multiple of four up to 72: 30 waiting bytes become a block of 28 and two
      // literals.
      const std::size_t n = std::min<std::size_t>(72, (pending.size() - i) / 4 * 4);
      LzOp op{LzOp::Kind::RawBlock};
      op.raw.assign(pending.begin() + i, pending.begin() + i + n);
      ops.push_back(std::move(op));
      i += n;
    }
    for (; i < pending.size(); ++i) ops.push_back(LzOp{LzOp::Kind::Literal, pending[i]});
    pending.clear();
  };
  auto key = [&](std::size_t i) {
    return std::uint32_t{data[i]} | (std::uint32_t{data[i + 1]} << 8);
  };
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_len = 0, best_dist = 0;
    if (i + 1 < data.size()) {
      auto it = seen.find(key(i));
      if (it != seen.end()) {
        const auto& cands = it->second;
        int tries = 0;
        // Goes from the nearest position back, so the first one too far away ends the search.
        for (auto c = cands.rbegin(); c != cands.rend() && tries < 32; ++c, ++tries) {
          const std::size_t dist = i - *c;
          if (dist > 4096) break;
          // The match may run into the bytes it is producing: five equal bytes become one literal
          // and a copy of length 4 at distance 1.
          std::size_t len = 0;
          while (i + len < data.size() && len < 263 && data[*c + len] == data[i + len]) ++len;
          if (len == 2 && dist > 256) continue;
          // Only a longer match replaces the best, so the nearest wins a tie.
          if (len > best_len) {
            best_len = len;
            best_dist = dist;
          }
        }
      }
    }
    const std::size_t take = best_len >= 2 ? best_len : 1;
    if (best_len >= 2) {
      // Waiting literals come before the copy in the data, so they must be listed first.
      flush_literals();
      ops.push_back(LzOp{LzOp::Kind::Copy, 0, static_cast<std::uint32_t>(best_len),
                         static_cast<std::uint32_t>(best_dist)});
    } else {
      pending.push_back(data[i]);
    }
    // Positions inside a copy are recorded too, so later matches can start there. The last byte
    // has no pair.
    for (std::size_t k = i; k < i + take; ++k)
      if (k + 1 < data.size()) seen[key(k)].push_back(k);
    i += take;
  }
  flush_literals();
  return lz_encode(ops, top_bits);
}

Bytes raw_chunk(std::span<const std::uint8_t> unpacked, std::span<const std::uint8_t> stored,
                std::uint8_t extra0, std::uint8_t extra1) {
  Bytes out = cat({be32(static_cast<std::uint32_t>(unpacked.size())),
                   be32(static_cast<std::uint32_t>(stored.size())), be16(crc16_arc(unpacked)),
                   be16(crc16_arc(stored))});
  out.push_back(extra0);
  out.push_back(extra1);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

Bytes test_palette(std::uint8_t seed) {
  Bytes p(768);
  for (std::size_t i = 0; i < 256; ++i) {
    // The cast wraps at 256: entry 40 with seed 3 gives 283, stored as 27.
    p[3 * i] = static_cast<std::uint8_t>(i * 7 + seed);
    p[3 * i + 1] = static_cast<std::uint8_t>(i * 3 + seed * 5);
    p[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  return p;
}

Bytes paletted_chunk_data(std::uint32_t kind, std::int16_t width_px, std::int16_t height,
                          std::uint8_t flags, std::span<const std::uint8_t> palette,
                          std::span<const std::uint8_t> pixel_bytes) {
  Bytes d = le32(kind);
  put_le16(d, 4, static_cast<std::uint16_t>(width_px));
  put_le16(d, 6, static_cast<std::uint16_t>(height));
  put_le16(d, 8, 768);  // header length: the pixels follow the palette
  d.push_back(flags);
  d.push_back(0);
  d.insert(d.end(), palette.begin(), palette.end());
  d.insert(d.end(), pixel_bytes.begin(), pixel_bytes.end());
  return d;
}

Bytes direct_chunk_data(std::uint32_t kind, std::int16_t width, std::int16_t height,
                        std::span<const std::uint16_t> pixels) {
  Bytes d = le32(kind);
  put_le16(d, 4, static_cast<std::uint16_t>(width));
  put_le16(d, 8, static_cast<std::uint16_t>(height));
  // Pads the header to 16 bytes so that the pixels start there.
  d.resize(16, 0);
  for (std::uint16_t px : pixels) {
    d.push_back(static_cast<std::uint8_t>(px));
    d.push_back(static_cast<std::uint8_t>(px >> 8));
  }
  return d;
}

Bytes strip_chunk_data(std::uint32_t key, std::uint16_t width_texels, std::uint16_t height,
                       std::span<const std::vector<std::uint16_t>> frames) {
  Bytes d = le32(0x22);
  const Bytes k = le32(key);
  d.insert(d.end(), k.begin(), k.end());
  d.resize(12, 0);
  put_le16(d, 8, width_texels);
  put_le16(d, 10, height);
  for (const auto& frame : frames) {
    for (const std::uint16_t px : frame) {
      d.push_back(static_cast<std::uint8_t>(px));
      d.push_back(static_cast<std::uint8_t>(px >> 8));
    }
  }
  return d;
}

RawBuilder& RawBuilder::add(std::span<const std::uint8_t> unpacked) {
  const Bytes c = raw_chunk(unpacked);
  body_.insert(body_.end(), c.begin(), c.end());
  return *this;
}

Bytes RawBuilder::build(std::size_t trailing) const {
  // Works on a copy, so more chunks can be added and the file built again.
  Bytes out = body_;
  // The end record stands where the next chunk's unpacked size would be.
  out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  out.insert(out.end(), trailing, 0);
  return out;
}

}  // namespace gw::testkit
