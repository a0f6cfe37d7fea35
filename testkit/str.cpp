// testkit/str.cpp: the movie encoder, the STR sector writer and FMV.BIN.
#include "testkit/str.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "video/mdec.hpp"
#include "video/vlc.hpp"

namespace gw::testkit {
namespace {

// cos((2x + 1) u pi / 16) × c(u) / 2, the orthonormal 8-point DCT basis.
const std::array<double, 64>& dct_basis() {
  // Built once, on first use. Entry 8 * u + x is frequency u at sample x; the smaller factor for u
  // = 0 gives every row unit length, so one table serves both passes of the transform.
  static const std::array<double, 64> basis = [] {
    std::array<double, 64> b{};
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        b[static_cast<std::size_t>(8 * u + x)] =
            (u == 0 ? 1.0 / std::numbers::sqrt2 : 1.0) / 2.0 *
            std::cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    return b;
  }();
  return basis;
}

// F[v][u] of the samples, row-major by v (vertical frequency).
std::array<double, 64> forward_dct(std::span<const double> s) {
  const auto& b = dct_basis();
  // The transform is separable: rows first, then columns of that result, which needs far fewer
  // products than a direct double sum. A flat block of value v ends as f[0] = 8v with all other
  // terms zero, up to rounding.
  std::array<double, 64> rows{};  // rows[y][u]
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int x = 0; x < 8; ++x)
        sum += s[static_cast<std::size_t>(8 * y + x)] * b[static_cast<std::size_t>(8 * u + x)];
      rows[static_cast<std::size_t>(8 * y + u)] = sum;
    }
  std::array<double, 64> f{};
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        sum += rows[static_cast<std::size_t>(8 * y + u)] * b[static_cast<std::size_t>(8 * v + y)];
      f[static_cast<std::size_t>(8 * v + u)] = sum;
    }
  return f;
}

// Packs bits into 16-bit words from bit 15 downwards, then emits each word low byte first. Writing
// "10" alone gives the word 0x8000, hence the bytes 00 80.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      // fill_ counts the bits used in the last word, and 0 means that a new word is due. Opening
      // it only when a bit arrives avoids an empty word after a stream that ends on a boundary.
      if (fill_ == 0) words_.push_back(0);
      if (value >> i & 1) words_.back() |= static_cast<std::uint16_t>(1u << (15 - fill_));
      fill_ = (fill_ + 1) % 16;
    }
  }
  void put(std::string_view bits) {
    for (const char c : bits) put(c == '1' ? 1u : 0u, 1);
  }
  Bytes bytes() const {
    Bytes out;
    for (const std::uint16_t w : words_) {
      out.push_back(static_cast<std::uint8_t>(w));
      out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
  }

 private:
  std::vector<std::uint16_t> words_;
  unsigned fill_ = 0;
};

// Keyed by zero run and absolute level; the sign is left out because encode_block writes it as a
// separate bit after the code.
const std::map<std::pair<int, int>, std::string_view>& code_of() {
  static const auto codes = [] {
    std::map<std::pair<int, int>, std::string_view> m;
    for (const auto& c : video::RUN_LEVEL_CODES) m[{c.run, c.level}] = c.bits;
    return m;
  }();
  return codes;
}

double channel(const RgbPicture& p, std::size_t x, std::size_t y, std::size_t c) {
  // Coordinates past the right or bottom edge repeat the last column or row, which fills the
  // macroblocks that a picture only partly covers.
  x = std::min<std::size_t>(x, p.width - 1u);
  y = std::min<std::size_t>(y, p.height - 1u);
  return p.rgb[(y * p.width + x) * 3 + c];
}

struct Ycc {
  double y, cb, cr;
};
Ycc ycc_at(const RgbPicture& p, std::size_t x, std::size_t y) {
  const double r = channel(p, x, y, 0);
  const double g = channel(p, x, y, 1);
  const double b = channel(p, x, y, 2);
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  // All three components are centred on zero, as the transform expects: black has a y of -128, and
  // any grey has chroma of zero.
  return {luma - 128.0, (b - luma) / 1.772, (r - luma) / 1.402};
}

// Appends one block's codes; returns how many MDEC codes it stands for.
std::size_t encode_block(BitWriter& out, const std::vector<std::int32_t>& levels) {
  // The first level goes out as ten bits of two's complement, so -1 is written as 0x3FF. The
  // quantiser's clamp to -512..511 keeps it in range.
  out.put(static_cast<std::uint32_t>(levels[0]) & 0x3FF, 10);
  // Starts at two for the first level and the end-of-block code; each non-zero level adds one
  // more.
  std::size_t codes = 2;
  int run = 0;
  for (std::size_t k = 1; k < 64; ++k) {
    const std::int32_t l = levels[k];
    if (l == 0) {
      // Zeros are only counted here. A run that reaches the end of the block is never written,
      // since the end code implies it.
      ++run;
      continue;
    }
    const auto it = code_of().find({run, std::abs(l)});
    if (it != code_of().end()) {
      out.put(it->second);
      out.put(l < 0 ? 1u : 0u, 1);
    } else {
      // Pairs without a code of their own use the escape: six bits of run, then ten of signed
      // level. Run 3 with level -200 would give 0xC00 | 0x338 = 0xF38. The run is at most 62, so
      // it fits.
      out.put("000001");
      out.put(static_cast<std::uint32_t>(run) << 10 | (static_cast<std::uint32_t>(l) & 0x3FF), 16);
    }
    ++codes;
    run = 0;
  }
  out.put("10");
  return codes;
}

}  // namespace

RgbPicture test_pattern(std::uint16_t width, std::uint16_t height, std::uint32_t t) {
  RgbPicture p{width, height, Bytes(std::size_t{width} * height * 3)};
  // The square moves 7 pixels right and 3 down per step of t, wrapping at the picture's size. The
  // max keeps the modulo valid for a zero dimension.
  const std::uint32_t sx = (t * 7) % std::max<std::uint32_t>(width, 1);
  const std::uint32_t sy = (t * 3) % std::max<std::uint32_t>(height, 1);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p.rgb.data() + (std::size_t{y} * width + x) * 3;
      // The subtraction is unsigned, so a pixel left of or above the square wraps to a huge value
      // and fails the same comparison that tests the far edge.
      const bool square = x - sx < 48 && y - sy < 48;
      px[0] = static_cast<std::uint8_t>(square ? 235
                                               : 40 + x * 160 / std::max(width, std::uint16_t{1}));
      px[1] = static_cast<std::uint8_t>(square ? 225
                                               : 60 + y * 140 / std::max(height, std::uint16_t{1}));
      px[2] = static_cast<std::uint8_t>(square ? 90 : 200 - (x + y + 2 * t) % 120);
    }
  return p;
}

// Returns levels in zigzag order, the order encode_block walks them, from 64 samples centred on
// zero.
std::vector<std::int32_t> mdec_quantise_block(std::span<const double> samples,
                                              std::uint16_t scale) {
  const auto f = forward_dct(samples);
  std::vector<std::int32_t> levels(64, 0);
  // The first coefficient ignores the scale. A flat block of -128 transforms to -1024 and gives
  // -512, exactly the lower limit.
  levels[0] = std::clamp(static_cast<std::int32_t>(std::lround(f[0] / 2.0)), -512, 511);
  // Only the low six bits of the scale count, and zero is treated as one to avoid dividing by
  // zero.
  const double s = std::max<std::uint16_t>(scale & 63, 1);
  for (std::size_t k = 1; k < 64; ++k) {
    // The quantiser table is indexed by scan position k, but the coefficient by ZIGZAG[k], because
    // f is in raster order. A coefficient of 100 with table entry 16 and scale 8 gives 800 / 128,
    // rounded to 6.
    const double m = video::MDEC_DEFAULT_QUANT[k] * s;
    levels[k] = std::clamp(static_cast<std::int32_t>(std::lround(8.0 * f[video::ZIGZAG[k]] / m)),
                           -511, 511);
  }
  return levels;
}

Bytes mdec_encode_frame(const RgbPicture& p, std::uint16_t scale) {
  BitWriter bits;
  std::size_t codes = 0;
  // Rounded up to whole macroblocks: 320 x 240 gives 20 x 15, or 300 macroblocks of six blocks
  // each.
  const std::size_t mbw = (p.width + 15u) / 16u;
  const std::size_t mbh = (p.height + 15u) / 16u;
  std::array<double, 64> cr{}, cb{};
  std::array<std::array<double, 64>, 4> y{};
  // Macroblocks run down each column before moving right, the order the MDEC's frames use;
  // swapping the loops would scramble the picture.
  for (std::size_t mx = 0; mx < mbw; ++mx)
    for (std::size_t my = 0; my < mbh; ++my) {
      const std::size_t x0 = 16 * mx;
      const std::size_t y0 = 16 * my;
      // Splits the 16 x 16 luma into four 8 x 8 blocks, left to right, then down. Pixel (10, 3)
      // lands in block 1 at index 8 * 3 + 2 = 26.
      for (std::size_t j = 0; j < 16; ++j)
        for (std::size_t i = 0; i < 16; ++i)
          y[(j / 8) * 2 + i / 8][8 * (j % 8) + i % 8] = ycc_at(p, x0 + i, y0 + j).y;
      for (std::size_t j = 0; j < 8; ++j)
        for (std::size_t i = 0; i < 8; ++i) {
          // Chroma has half the resolution: each sample averages a 2 x 2 square of pixels.
          double sb = 0, sr = 0;
          for (std::size_t d = 0; d < 4; ++d) {
            const Ycc c = ycc_at(p, x0 + 2 * i + d % 2, y0 + 2 * j + d / 2);
            sb += c.cb;
            sr += c.cr;
          }
          cb[8 * j + i] = sb / 4;
          cr[8 * j + i] = sr / 4;
        }
      // The block order is fixed: Cr, Cb, then the four luma blocks. Nothing in the stream labels
      // a block, so a decoder knows it by position alone.
      codes += encode_block(bits, mdec_quantise_block(cr, scale));
      codes += encode_block(bits, mdec_quantise_block(cb, scale));
      for (const auto& block : y) codes += encode_block(bits, mdec_quantise_block(block, scale));
    }
  Bytes out(8, 0);
  // The count covers every block's codes, end codes included, and saturates at 0xFFFF instead of
  // wrapping.
  put_le16(out, 0, static_cast<std::uint16_t>(std::min<std::size_t>(codes, 0xFFFF)));
  put_le16(out, 2, video::FRAME_MAGIC);
  put_le16(out, 4, scale);
  put_le16(out, 6, video::FRAME_VERSION);
  const Bytes coded = bits.bytes();
  out.insert(out.end(), coded.begin(), coded.end());
  // Pads with zeros to a multiple of four bytes.
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

std::vector<StreamSector> str_video_sectors(const Bytes& frame, std::uint32_t frame_number,
                                            std::uint16_t width, std::uint16_t height,
                                            std::uint8_t channel) {
  // With the 32-byte header this makes a 2048-byte payload. A frame of 5000 bytes takes three
  // sectors, the last holding 968 bytes and zero padding; an empty frame still gets one sector.
  constexpr std::size_t share = 2016;
  const std::size_t count = std::max<std::size_t>(1, (frame.size() + share - 1) / share);
  std::vector<StreamSector> out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes payload(32 + share, 0);
    put_le16(payload, 0, 0x0160);
    put_le16(payload, 2, 0x8001);
    put_le16(payload, 4, static_cast<std::uint16_t>(i));
    put_le16(payload, 6, static_cast<std::uint16_t>(count));
    put_le32(payload, 8, frame_number);
    // Each sector repeats the whole frame's size, not its own share, so a reader can cut the
    // padding off.
    put_le32(payload, 12, static_cast<std::uint32_t>(frame.size()));
    put_le16(payload, 16, width);
    put_le16(payload, 18, height);
    const std::size_t at = i * share;
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(std::min(at, frame.size())),
                std::min(share, frame.size() - std::min(at, frame.size())), payload.begin() + 32);
    out.push_back(StreamSector{Subheader{1, channel, SUBMODE_DATA, 0}, std::move(payload)});
  }
  return out;
}

std::vector<StreamSector> str_interleave(const std::vector<std::vector<StreamSector>>& frames,
                                         const std::vector<StreamSector>& audio,
                                         std::size_t audio_every) {
  std::vector<StreamSector> out;
  std::size_t next_audio = 0;
  for (const auto& frame : frames)
    for (const auto& s : frame) {
      // The test uses the position in the output, audio included. With audio_every 8, audio takes
      // positions 7, 15 and so on, after seven video sectors each, even in the middle of a frame.
      // audio_every must not be zero when there is audio.
      if (next_audio < audio.size() && out.size() % audio_every == audio_every - 1)
        out.push_back(audio[next_audio++]);
      out.push_back(s);
    }
  while (next_audio < audio.size()) out.push_back(audio[next_audio++]);
  return out;
}

Bytes fmv_bin(const std::vector<std::optional<FmvRow>>& rows) {
  constexpr std::size_t addresses = 15640;
  constexpr std::size_t counts = 15764;
  constexpr std::uint32_t base = 0x800E3DD8;
  // The 31 addresses fill 15640 to 15763 and the 31 counts follow directly. Names are appended
  // after this fixed part, the first at offset 15840.
  Bytes out(counts + 2 * 31 + 14, 0);
  for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 31); ++i) {
    // An absent row keeps a zero address and count. Rows beyond the 31st are ignored.
    if (!rows[i]) continue;
    // Taken before the name is appended, so it is the name's own offset; adding base turns it into
    // a memory address, 0x800E7BB8 for the first name.
    const auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), rows[i]->name.begin(), rows[i]->name.end());
    out.push_back(0);
    put_le32(out, addresses + 4 * i, base + at);
    put_le16(out, counts + 2 * i, static_cast<std::uint16_t>(rows[i]->frames));
  }
  return out;
}

namespace {

struct MovieSpec {
  std::size_t row;
  const char* name;
  std::uint32_t frames;
  double tone;
};
constexpr MovieSpec STANDARD_MOVIES[] = {
    {28, "\\FMV\\LOGO_A", 24, 330.0},
    {29, "\\FMV\\LOGO_B", 24, 495.0},
    {STANDARD_COURSE_MOVIE, "\\FMV\\COURSE03", 30, 660.0},
};

std::string disc_path_of(std::string_view name) {
  // Drops the leading backslash, so "\FMV\LOGO_A" becomes "FMV/LOGO_A.STR". The name must not be
  // empty.
  std::string path(name.substr(1));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path + ".STR";
}

}  // namespace

std::vector<StreamFile> standard_movie_files() {
  std::vector<StreamFile> files;
  for (const auto& m : STANDARD_MOVIES) {
    std::vector<std::vector<StreamSector>> frames;
    std::size_t video = 0;
    for (std::uint32_t f = 0; f < m.frames; ++f) {
      // The row shifts the pattern's time, so movies differ from each other at the same frame
      // index.
      const RgbPicture pic = test_pattern(320, 240, f + 5 * static_cast<std::uint32_t>(m.row));
      frames.push_back(str_video_sectors(mdec_encode_frame(pic, 8), f + 1, 320, 240));
      video += frames.back().size();
    }
    constexpr XaFormat sound{37800, 4, true};
    // One audio sector for every seven video sectors, rounded up: 100 video sectors would need 15.
    // The tone is then generated to fill exactly that many.
    const std::size_t audio_sectors = (video + 6) / 7;
    const auto tone = xa_tone(m.tone, sound.rate, audio_sectors * xa_frames_per_sector(sound));
    files.push_back(StreamFile{disc_path_of(m.name),
                               str_interleave(frames, xa_channel_sectors(tone, sound, 1, 0))});
  }
  return files;
}

Bytes standard_fmv_bin() {
  // The row numbers and frame counts come from the same table as the movie files, so FMV.BIN and
  // the streams agree. A row in that table must be below 31.
  std::vector<std::optional<FmvRow>> rows(31);
  for (const auto& m : STANDARD_MOVIES)
    rows[m.row] = FmvRow{m.name, static_cast<std::int16_t>(m.frames)};
  return fmv_bin(rows);
}

}  // namespace gw::testkit
