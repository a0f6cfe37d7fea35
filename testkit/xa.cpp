// testkit/xa.cpp: the XA ADPCM encoder and the Form 2 stream writer.
#include "testkit/xa.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace gw::testkit {
namespace {

// Encodes packed stereo frames into XA ADPCM sound groups and wraps them into sectors of an
// interleaved stream. Each sound unit is coded by trying the filters and shifts against the
// decoder's own arithmetic, and the winner's history passes through the encoder state into the
// channel's next unit and sector. Sectors of one channel must therefore be encoded in order with
// the same state. The sector builders then add subheaders, and the raw writer lays out the bytes
// as on a disc. These weights are in 64ths.
constexpr std::array<std::int32_t, 4> K0 = {0, 60, 115, 98};
constexpr std::array<std::int32_t, 4> K1 = {0, 0, -52, -55};
constexpr std::size_t UNIT = 28;
constexpr std::size_t GROUPS = 18;
// 16 parameter bytes followed by 28 words of 4 bytes; 18 such groups make the 2304 bytes of a
// sector.
constexpr std::size_t GROUP = 128;

// Rounds toward negative infinity, where plain division truncates toward zero: -7 / 4 gives -2
// here, not -1.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
  std::int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct UnitCode {
  std::uint8_t param = 0;
  std::array<std::int32_t, UNIT> q{};
  std::int32_t newest = 0;
  std::int32_t previous = 0;
};

// Tries every filter and shift on one unit and keeps the one whose decoded samples lie closest
// to the input (sum of squared errors), tracking the history the decoder will have.
UnitCode encode_unit(std::span<const std::int16_t> x, bool eight_bit, std::int32_t newest,
                     std::int32_t previous) {
  // The shift at which one step equals 1. Steps therefore run from 4096 down to 1 for 4-bit
  // samples and from 256 down to 1 for 8-bit ones.
  const int top = eight_bit ? 8 : 12;
  const std::int32_t qmin = eight_bit ? -128 : -8;
  const std::int32_t qmax = eight_bit ? 127 : 7;
  UnitCode best;
  std::int64_t best_err = std::numeric_limits<std::int64_t>::max();
  for (std::size_t f = 0; f < 4; ++f) {
    for (int shift = 0; shift <= top; ++shift) {
      const std::int32_t step = std::int32_t{1} << (top - shift);
      UnitCode c;
      c.param = static_cast<std::uint8_t>(shift | f << 4);
      std::int32_t s1 = newest;
      std::int32_t s2 = previous;
      std::int64_t err = 0;
      // Gives up as soon as the error reaches the best so far. Such a partly filled candidate
      // fails the check below, so it is not kept.
      for (std::size_t m = 0; m < UNIT && err < best_err; ++m) {
        const std::int32_t pred = (K0[f] * s1 + K1[f] * s2 + 32) >> 6;
        // Adding half a step before the floor rounds to nearest, with halves going up: at step 4 a
        // residual of 6 gives 2 and -6 gives -1.
        const std::int32_t q = std::clamp(floor_div(x[m] - pred + step / 2, step), qmin, qmax);
        const std::int32_t v = std::clamp(q * step + pred, -32768, 32767);
        const std::int64_t e = std::int64_t{x[m]} - v;
        err += e * e;
        c.q[m] = q;
        s2 = s1;
        s1 = v;
      }
      if (err < best_err) {
        best_err = err;
        c.newest = s1;
        c.previous = s2;
        best = c;
      }
    }
  }
  return best;
}

// Any rate other than 18900 is coded as 37800.
std::uint8_t rate_bits(std::uint32_t rate) { return rate == 18900 ? 1 : 0; }

}  // namespace

std::uint8_t xa_coding_byte(XaFormat format) {
  return static_cast<std::uint8_t>((format.stereo ? 1 : 0) | rate_bits(format.rate) << 2 |
                                   (format.bits == 8 ? 1 : 0) << 4);
}

// Counts samples for all units and halves them for stereo: 18 * 8 * 28 = 4032 for 4-bit mono, 2016
// for 4-bit stereo.
std::size_t xa_frames_per_sector(XaFormat format) {
  const std::size_t units = format.bits == 8 ? 4 : 8;
  return GROUPS * units * UNIT / (format.stereo ? 2 : 1);
}

Bytes xa_encode_sector(XaEncoder& enc, std::span<const std::uint32_t> frames, XaFormat format) {
  const bool eight_bit = format.bits == 8;
  const std::size_t units = eight_bit ? 4 : 8;
  const std::size_t per_sector = xa_frames_per_sector(format);
  std::vector<std::int16_t> left(per_sector, 0);
  std::vector<std::int16_t> right(per_sector, 0);
  for (std::size_t i = 0; i < std::min(per_sector, frames.size()); ++i) {
    left[i] = static_cast<std::int16_t>(frames[i]);
    right[i] = static_cast<std::int16_t>(frames[i] >> 16);
  }
  Bytes out(XA_SECTOR_AUDIO, 0);
  std::size_t pos = 0;  // next frame of the channel(s)
  for (std::size_t g = 0; g < GROUPS; ++g) {
    std::uint8_t* group = out.data() + g * GROUP;
    for (std::size_t k = 0; k < units; ++k) {
      std::span<const std::int16_t> x;
      const bool is_right = format.stereo && k % 2 == 1;
      if (format.stereo) {
        x = std::span<const std::int16_t>(is_right ? right : left).subspan(pos, UNIT);
        // Moves on after the right unit, so that a left and right pair covers the same 28 frames.
        if (is_right) pos += UNIT;
      } else {
        x = std::span<const std::int16_t>(left).subspan(pos, UNIT);
        pos += UNIT;
      }
      // References into the encoder state, so the assignments below carry the history to this
      // channel's next unit.
      std::int32_t& newest = is_right ? enc.right_newest : enc.left_newest;
      std::int32_t& previous = is_right ? enc.right_previous : enc.left_previous;
      const UnitCode c = encode_unit(x, eight_bit, newest, previous);
      newest = c.newest;
      previous = c.previous;
      group[4 + k] = c.param;
      // The parameter bytes' customary copies: 0-3 repeat units 0-3, 12-15 repeat the last four.
      if (k < 4) group[k] = c.param;
      // With eight units this copies units 4-7, with four units 0-3. Together with the other
      // copies it fills all 16 parameter bytes in both sizes.
      if (k + 4 >= units) group[12 + k - (units - 4)] = c.param;
      if (eight_bit && k < 4) group[8 + k] = c.param;
      for (std::size_t m = 0; m < UNIT; ++m) {
        const auto q = static_cast<std::uint8_t>(c.q[m]);
        if (eight_bit) {
          group[16 + 4 * m + k] = q;
        } else {
          // Samples are interleaved by unit: word m holds sample m of each unit, two units to a
          // byte with the even one in the low half. Sample 2 of unit 5 goes to the high half of
          // byte 26.
          std::uint8_t& byte = group[16 + 4 * m + k / 2];
          byte = static_cast<std::uint8_t>(k % 2 ? (byte & 0x0F) | (q & 0x0F) << 4
                                                 : (byte & 0xF0) | (q & 0x0F));
        }
      }
    }
  }
  // Mono advances the left history alone; copying it leaves both channels with the same history
  // for the next sector.
  if (!format.stereo) {
    enc.right_newest = enc.left_newest;
    enc.right_previous = enc.left_previous;
  }
  return out;
}

std::vector<Bytes> xa_encode(std::span<const std::uint32_t> frames, XaFormat format) {
  // One state serves all sectors, so prediction runs on across sector boundaries. Empty input
  // gives no sectors.
  XaEncoder enc;
  std::vector<Bytes> sectors;
  const std::size_t per = xa_frames_per_sector(format);
  for (std::size_t at = 0; at < frames.size(); at += per)
    sectors.push_back(
        xa_encode_sector(enc, frames.subspan(at, std::min(per, frames.size() - at)), format));
  return sectors;
}

// The left channel is the sine and the right the cosine, so with the default amplitude frame 0
// holds 0 and 12000. The amplitude must stay within 32767 for the samples to fit 16 bits.
std::vector<std::uint32_t> xa_tone(double hz, std::uint32_t rate, std::size_t frames,
                                   double amplitude) {
  std::vector<std::uint32_t> out(frames);
  const double w = 2.0 * std::numbers::pi * hz / rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    const auto l = static_cast<std::int16_t>(std::lround(amplitude * std::sin(w * t)));
    const auto r = static_cast<std::int16_t>(std::lround(amplitude * std::cos(w * t)));
    // Going through the unsigned 16-bit type prevents sign extension; a negative left sample would
    // otherwise set all the bits of the right one.
    out[i] = static_cast<std::uint16_t>(l) | std::uint32_t{static_cast<std::uint16_t>(r)} << 16;
  }
  return out;
}

StreamSector xa_audio_sector(const Bytes& audio, std::uint8_t file, std::uint8_t channel,
                             XaFormat format, std::uint8_t submode) {
  Bytes payload(FORM2_DATA, 0);
  std::copy_n(audio.begin(), std::min(audio.size(), XA_SECTOR_AUDIO), payload.begin());
  return StreamSector{Subheader{file, channel, submode, xa_coding_byte(format)},
                      std::move(payload)};
}

StreamSector xa_data_sector(Bytes payload, std::uint8_t file, std::uint8_t channel) {
  return StreamSector{Subheader{file, channel, SUBMODE_DATA, 0}, std::move(payload)};
}

StreamSector xa_end_marker(std::uint8_t channel) {
  Bytes payload(8, 0);
  put_le16(payload, 0, 0x0160);
  // The payload starts at sector byte 24, so index 3 is byte 27. Channel 5 is stored as 0x14.
  payload[3] = static_cast<std::uint8_t>((channel & 0x1F) << 2);
  return xa_data_sector(std::move(payload), 1, channel);
}

// The longest channel sets the number of rounds. With channels of 3 and 1 sectors the result has
// 6, the second channel's last two places taken by empty data sectors with the default file 1 and
// channel 0.
std::vector<StreamSector> xa_interleave(const std::vector<std::vector<StreamSector>>& channels) {
  std::size_t rounds = 0;
  for (const auto& c : channels) rounds = std::max(rounds, c.size());
  std::vector<StreamSector> out;
  out.reserve(rounds * channels.size());
  for (std::size_t r = 0; r < rounds; ++r)
    for (const auto& c : channels) out.push_back(r < c.size() ? c[r] : xa_data_sector());
  return out;
}

std::vector<StreamSector> xa_channel_sectors(std::span<const std::uint32_t> frames, XaFormat format,
                                             std::uint8_t file, std::uint8_t channel) {
  std::vector<StreamSector> out;
  for (const Bytes& audio : xa_encode(frames, format))
    out.push_back(xa_audio_sector(audio, file, channel, format));
  return out;
}

Bytes raw_stream_sectors(std::span<const StreamSector> sectors) {
  Bytes out(sectors.size() * RAW_SECTOR, 0);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    std::uint8_t* at = out.data() + i * RAW_SECTOR;
    // The sync pattern is ten 0xFF bytes between two zeros, at bytes 0 and 11. Bytes 12-14 of the
    // header stay zero, and byte 15 is the mode.
    std::fill(at + 1, at + 11, std::uint8_t{0xFF});
    at[15] = 2;
    const Subheader& h = sectors[i].subheader;
    const std::uint8_t sub[4] = {h.file, h.channel, h.submode, h.coding};
    std::copy_n(sub, 4, at + 16);
    std::copy_n(sub, 4, at + 20);
    // A longer payload is cut at the Form 2 size; after a shorter one the rest of the sector stays
    // zero.
    std::copy_n(sectors[i].payload.begin(), std::min(sectors[i].payload.size(), FORM2_DATA),
                at + 24);
  }
  return out;
}

}  // namespace gw::testkit
