// libs/audio/xa.cpp: XA ADPCM decoding, resampling, channel streaming and the XA file list.
#include "audio/xa.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "disc/lib.hpp"

namespace gw::audio {
namespace {

// Decodes XA ADPCM sectors into packed stereo frames, resamples them and streams one channel from
// disc. A stream starts with xa_stream_open; xa_stream_pump then repeats xa_stream_step, which
// refills the sector buffer, picks out the channel's sectors and sends them through
// xa_decode_sector and xa_resample. The prediction history lives in the stream's decoder and runs
// on from sector to sector, so a channel's sectors must be decoded in order. The volume matrix and
// the executable's file list work apart from the stream.
std::int32_t clamp_s16(std::int32_t v) { return std::clamp(v, -32768, 32767); }

// One channel's two history values.
struct History {
  // References, so that what decode_unit writes lands in the caller's XaDecoder and the next unit
  // or sector carries on from it.
  std::int32_t& newest;
  std::int32_t& previous;
};

// The parameter byte of a unit: shift in bits 0-3 (13-15 behave as 9), filter in bits 4-5.
struct UnitParams {
  unsigned shift;
  std::size_t filter;
};

UnitParams unit_params(std::uint8_t param) {
  unsigned shift = param & 0x0F;
  if (shift > 12) shift = 9;
  return {shift, static_cast<std::size_t>(param >> 4 & 3)};
}

// Decodes the 28 samples of one unit into `samples`, advancing the channel's history.
void decode_unit(std::span<const std::uint8_t> group, unsigned unit, bool eight_bit, History h,
                 std::array<std::int16_t, XA_UNIT_SAMPLES>& samples) {
  const UnitParams p = unit_params(group[4 + unit]);
  const std::int32_t k0 = XA_K0[p.filter];
  const std::int32_t k1 = XA_K1[p.filter];
  // The units are interleaved: sample m of every unit lies in the four bytes at 16 + 4 × m. In
  // 4-bit mode, sample 2 of unit 5 is the high nibble of byte 16 + 8 + 2 = 26. The last byte
  // touched is 127, the end of the group.
  for (std::size_t m = 0; m < XA_UNIT_SAMPLES; ++m) {
    std::int32_t raw;
    if (eight_bit) {
      raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(group[16 + 4 * m + unit] << 8));
    } else {
      const std::uint8_t byte = group[16 + 4 * m + unit / 2];
      const unsigned nibble = unit % 2 ? byte >> 4 : byte & 0x0F;
      // The nibble goes to the top of a 16-bit word so that its high bit becomes the sign: 0xF
      // gives -4096, which a shift of 4 brings down to -256.
      raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
    }
    // Adding 32 rounds the division by 64: with filter 1 and a newest value of 100, (6000 + 32) >>
    // 6 is 94. The history holds clamped samples, which keeps these products well inside 32 bits.
    const std::int32_t predicted = (k0 * h.newest + k1 * h.previous + 32) >> 6;
    const std::int32_t sample = clamp_s16((raw >> p.shift) + predicted);
    // The old newest value must move down before it is overwritten, or both history values would
    // be the same sample.
    h.previous = h.newest;
    h.newest = sample;
    samples[m] = static_cast<std::int16_t>(sample);
  }
}

// Reads a little-endian u16 / u32 from `b` at `at` (the caller checked the bounds).
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{le16(b, at)} | std::uint32_t{le16(b, at + 2)} << 16;
}

}  // namespace

std::optional<XaCoding> xa_coding_from_byte(std::uint8_t coding) {
  const unsigned rate_bits = coding >> 2 & 3;
  const unsigned size_bits = coding >> 4 & 3;
  // Codes 2 and 3 are refused in either field. Byte 0x05 passes: rate code 1 gives 18900 Hz, size
  // code 0 gives 4 bits, and bit 0 makes it stereo.
  if (rate_bits > 1 || size_bits > 1) return std::nullopt;
  return XaCoding{rate_bits == 0 ? 37800u : 18900u, static_cast<std::uint8_t>(size_bits ? 8 : 4),
                  (coding & 1) != 0};
}

std::size_t xa_decode_sector(XaDecoder& decoder, std::span<const std::uint8_t> payload,
                             XaCoding coding, std::vector<std::uint32_t>& out) {
  const bool eight_bit = coding.bits_per_sample == 8;
  const unsigned units = eight_bit ? 4 : 8;
  const std::size_t before = out.size();
  History left{decoder.left_newest, decoder.left_previous};
  History right{decoder.right_newest, decoder.right_previous};
  std::array<std::int16_t, XA_UNIT_SAMPLES> a{};
  std::array<std::int16_t, XA_UNIT_SAMPLES> b{};
  // A payload cut short decodes the whole groups it holds rather than read past its end.
  const std::size_t groups = std::min(XA_SOUND_GROUPS, payload.size() / XA_GROUP_BYTES);
  for (std::size_t g = 0; g < groups; ++g) {
    const auto group = payload.subspan(g * XA_GROUP_BYTES, XA_GROUP_BYTES);
    if (coding.stereo) {
      // Even units carry the left channel and odd units the right, each with its own history; a
      // pair yields 28 frames.
      for (unsigned u = 0; u < units; u += 2) {
        decode_unit(group, u, eight_bit, left, a);
        decode_unit(group, u + 1, eight_bit, right, b);
        for (std::size_t m = 0; m < XA_UNIT_SAMPLES; ++m) out.push_back(pack_frame(a[m], b[m]));
      }
    } else {
      for (unsigned u = 0; u < units; ++u) {
        decode_unit(group, u, eight_bit, left, a);
        for (std::size_t m = 0; m < XA_UNIT_SAMPLES; ++m) out.push_back(pack_frame(a[m], a[m]));
      }
    }
  }
  if (!coding.stereo) {
    // Mono decoding advances only the left history. Copying it lets a later stereo sector start
    // its right channel from the sound last heard there.
    decoder.right_newest = decoder.left_newest;
    decoder.right_previous = decoder.left_previous;
  }
  return out.size() - before;
}

void xa_resample(std::span<const std::uint32_t> frames, std::uint32_t rate,
                 std::vector<std::uint32_t>& out) {
  const std::size_t n = frames.size();
  if (n == 0 || rate == 0) return;
  // The position between frames i and i + 1, in units of 1/44100 of a frame. At 18900 Hz it runs
  // 0, 18900, 37800, then 56700 wraps to 12600 and i moves on by one. At 37800 Hz, 2016 frames
  // become 2352.
  std::uint64_t phase = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::uint32_t cur = frames[i];
    // The last frame has no successor and is held, so nothing is interpolated across two calls.
    const std::uint32_t nxt = i + 1 < n ? frames[i + 1] : cur;
    const auto lerp = [phase](std::int16_t a, std::int16_t b) {
      // Needs 64 bits: a step of 65535 times a phase of up to 44099 overflows 32.
      const std::int64_t delta = (std::int64_t{b} - a) * static_cast<std::int64_t>(phase);
      return static_cast<std::int16_t>(a + delta / XA_OUTPUT_RATE);
    };
    out.push_back(pack_frame(lerp(frame_left(cur), frame_left(nxt)),
                             lerp(frame_right(cur), frame_right(nxt))));
    phase += rate;
    i += static_cast<std::size_t>(phase / XA_OUTPUT_RATE);
    phase %= XA_OUTPUT_RATE;
  }
}

std::uint32_t cd_volume_matrix(std::array<std::uint8_t, 4> volumes, std::uint32_t frame) {
  const std::int32_t l = frame_left(frame);
  const std::int32_t r = frame_right(frame);
  // A sample of 1000 at volume 64 contributes 64000 >> 7 = 500. Volumes above 128 amplify, so even
  // one product can leave the 16-bit range and need the clamp.
  const std::int32_t left = (l * volumes[0] >> 7) + (r * volumes[3] >> 7);
  const std::int32_t right = (l * volumes[1] >> 7) + (r * volumes[2] >> 7);
  return pack_frame(static_cast<std::int16_t>(clamp_s16(left)),
                    static_cast<std::int16_t>(clamp_s16(right)));
}

bool DiscSectorSource::read(std::uint32_t first, std::uint32_t count,
                            std::vector<std::uint8_t>& buffer) {
  return disc::disc_read_raw_sectors(*disc_, first, count, buffer).has_value();
}

void xa_stream_open(XaStream& stream, std::uint32_t start, std::uint32_t end, std::uint8_t channel,
                    bool loop) {
  // An empty buffer covers no sector, which forces the first step to read even if the stream was
  // used before.
  stream.sector_buffer.clear();
  stream.decode_buffer.clear();
  stream.decode_buffer.reserve(XA_MAX_SECTOR_FRAMES);
  stream.decoder = XaDecoder{};
  stream.start_sector = start;
  stream.end_sector = end;
  stream.current_sector = start;
  stream.first_buffered_sector = 0;
  stream.sectors_per_read = XA_SECTORS_PER_READ;
  stream.loop_count = 0;
  stream.loop = loop;
  stream.finished = false;
  stream.channel = channel;
}

XaStep xa_stream_step(XaStream& s, SectorSource& source, std::vector<std::uint32_t>& out) {
  // Once set, finished stays set until xa_stream_open, so later steps touch neither the source nor
  // the output.
  if (s.finished) return {XaStatus::End, 0};
  const auto range_over = [&s]() -> XaStep {
    if (s.loop) {
      // Only the position goes back: the decoder history carries over the loop point, and buffered
      // sectors are used again if they cover the start.
      s.current_sector = s.start_sector;
      ++s.loop_count;
      return {XaStatus::Looped, 0};
    }
    s.finished = true;
    return {XaStatus::End, 0};
  };
  if (s.current_sector >= s.end_sector) return range_over();

  const std::uint64_t buffered = s.sector_buffer.size() / XA_RAW_SECTOR;
  // With 32 sectors buffered from 1000, sectors 1000 to 1031 need no read. The sum is taken in 64
  // bits so that it cannot wrap near the top of the sector range.
  if (s.current_sector < s.first_buffered_sector ||
      s.current_sector >= std::uint64_t{s.first_buffered_sector} + buffered) {
    s.sector_buffer.clear();
    const std::uint32_t count =
        std::max<std::uint32_t>(1, std::min(s.end_sector - s.current_sector, s.sectors_per_read));
    // A source that claims success without the sectors is treated as a failed read rather than
    // read past its buffer.
    if (!source.read(s.current_sector, count, s.sector_buffer) ||
        s.sector_buffer.size() < std::size_t{count} * XA_RAW_SECTOR) {
      // A batch fails as a whole when any of its sectors does (a damaged end of the image):
      // the sectors before the failure are read one by one and still played.
      s.sector_buffer.clear();
      // A batch of one is not retried, as the same read has just failed.
      for (std::uint32_t i = 1; count > 1 && i <= count; ++i) {
        if (!source.read(s.current_sector + i - 1, 1, s.sector_buffer) ||
            s.sector_buffer.size() < std::size_t{i} * XA_RAW_SECTOR) {
          // Drops whatever the failed read left behind, keeping the i - 1 whole sectors before it.
          // If the fifth sector fails, four are played; the step that reaches the fifth starts a
          // new batch there and, if it fails again, ends the stream.
          s.sector_buffer.resize(std::size_t{i - 1} * XA_RAW_SECTOR);
          break;
        }
      }
      if (s.sector_buffer.empty()) {
        s.finished = true;
        return {XaStatus::End, 0};
      }
    }
    s.first_buffered_sector = s.current_sector;
  }

  const auto sector =
      std::span<const std::uint8_t>(s.sector_buffer)
          .subspan((s.current_sector - s.first_buffered_sector) * XA_RAW_SECTOR, XA_RAW_SECTOR);
  if (sector[XA_SUBMODE_AT] & XA_SUBMODE_AUDIO) {
    const auto coding = xa_coding_from_byte(sector[XA_CODING_AT]);
    // Moves on before the filter below, so sectors of other channels are consumed too. They leave
    // the decoder untouched, which keeps this channel's prediction intact.
    ++s.current_sector;
    if (sector[XA_FILE_AT] != 1 || sector[XA_CHANNEL_AT] != s.channel || !coding)
      return {XaStatus::Skipped, 0};
    s.decode_buffer.clear();
    xa_decode_sector(s.decoder, sector.subspan(XA_DATA_AT, XA_AUDIO_BYTES), *coding,
                     s.decode_buffer);
    const std::size_t before = out.size();
    xa_resample(s.decode_buffer, coding->sample_rate, out);
    return {XaStatus::Decoded, out.size() - before};
  }
  // The channel sits in bits 2-6 of byte 27: for channel 3 those bits read 0x0C. A marker for
  // another channel is passed over like any data sector.
  if (le16(sector, XA_DATA_AT) == XA_END_MARKER && (sector[27] >> 2 & 0x1F) == s.channel)
    return range_over();
  ++s.current_sector;
  return {XaStatus::Skipped, 0};
}

XaStatus xa_stream_pump(XaStream& stream, SectorSource& source, std::vector<std::uint32_t>& out,
                        std::size_t want) {
  const std::size_t start = out.size();
  std::uint32_t silent = 0;
  for (;;) {
    const XaStep step = xa_stream_step(stream, source, out);
    // Frames appended by earlier steps stay in `out` even when the result is End, so the caller
    // must still use them.
    if (step.status == XaStatus::End) return XaStatus::End;
    // Tested after the step, so at least one step runs even for a `want` of 0, and `out` may
    // exceed it by part of a sector's frames.
    if (out.size() - start >= want) return step.status;
    silent = step.status == XaStatus::Decoded ? 0 : silent + 1;
    // A looping range without audio for this channel never reaches End by itself; this limit keeps
    // the pump from spinning forever.
    if (silent >= XA_MAX_SILENT_STEPS) {
      stream.finished = true;
      return XaStatus::End;
    }
  }
}

std::vector<std::string> exe_xa_file_list(std::span<const std::uint8_t> exe) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < XA_FILE_LIST_RECORDS; ++i) {
    const std::size_t record = XA_FILE_LIST_OFFSET + XA_FILE_RECORD_BYTES * i;
    if (exe.size() < record + 4) break;
    const std::uint32_t pointer = le32(exe, record);
    if (pointer < 0x80010000u) break;
    // Turns a load address into a file offset: 0x80010000 maps to 2048, and XA_FILE_LIST_ADDR to
    // XA_FILE_LIST_OFFSET. The test above keeps the subtraction from wrapping.
    const std::uint64_t at = pointer - 0x8000F800u;
    // The whole 32-byte field must lie inside the file, even when the path in it is shorter.
    if (at + XA_PATH_FIELD > exe.size()) break;
    const auto field = exe.subspan(static_cast<std::size_t>(at), XA_PATH_FIELD);
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    if (nul == field.end()) break;
    const std::string path =
        base::utf8_lossy(field.first(static_cast<std::size_t>(nul - field.begin())));
    if (path.empty() || path.front() != '\\') break;
    paths.push_back(disc::disc_normalize_path(path));
  }
  return paths;
}

}  // namespace gw::audio
