// testkit/vab.cpp: the ADPCM encoder and the VH/VB writer.
#include "testkit/vab.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace gw::testkit {
namespace {

// Encodes 16-bit samples into SPU ADPCM by exhaustive search and lays out a sound bank as a header
// and a body. The encoder decodes each trial as it goes and hands the winner's reconstructed
// history to the next block, so blocks must be encoded in playback order. The bank writer takes
// already encoded bodies and already packed envelope words, and aborts the process when a limit is
// broken. The filter tables here are prediction weights in 64ths for the newest and the previous
// decoded sample.
constexpr std::array<std::int32_t, 5> FILTER_K0 = {0, 60, 115, 98, 122};
constexpr std::array<std::int32_t, 5> FILTER_K1 = {0, 0, -52, -55, -60};

struct Trial {
  std::array<std::int8_t, 28> nibbles{};
  std::int32_t newest = 0;
  std::int32_t previous = 0;
  std::uint64_t error = 0;
};

// Encodes one block with a fixed filter and shift, decoding as it goes so that the history the
// next sample predicts from is the one playback will have.
Trial encode_with(std::span<const std::int16_t> block, std::size_t filter, std::int32_t shift,
                  std::int32_t newest, std::int32_t previous) {
  Trial t;
  // The size of one nibble step: 4096 at shift 0, down to 1 at shift 12. A larger shift would make
  // the shift count negative, so callers must stay within 0..12.
  const std::int32_t unit = 1 << (12 - shift);
  for (std::size_t i = 0; i < 28; ++i) {
    const std::int32_t predicted =
        (FILTER_K0[filter] * newest + FILTER_K1[filter] * previous + 32) >> 6;
    const std::int32_t residual = block[i] - predicted;
    // Rounds to the nearest step, halves away from zero. Division truncates toward zero, so
    // negative residuals are mirrored first: with unit 4, a residual of -6 gives -((6 + 2) / 4) =
    // -2.
    const std::int32_t rounded =
        residual >= 0 ? (residual + unit / 2) / unit : -((-residual + unit / 2) / unit);
    // A residual too large for this step is clipped here, and the resulting error counts against
    // the shift in the search.
    const std::int32_t nibble = std::clamp(rounded, -8, 7);
    const std::int32_t decoded = std::clamp(nibble * unit + predicted, -32768, 32767);
    const std::int64_t err = std::int64_t{decoded} - block[i];
    t.error += static_cast<std::uint64_t>(err * err);
    t.nibbles[i] = static_cast<std::int8_t>(nibble);
    previous = newest;
    newest = decoded;
  }
  t.newest = newest;
  t.previous = previous;
  return t;
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "vab_write: %s\n", what);
  std::abort();
}

}  // namespace

Bytes spu_adpcm_block(std::uint8_t header, std::uint8_t flags,
                      const std::array<std::int8_t, 28>& nibbles) {
  Bytes b(16, 0);
  b[0] = header;
  b[1] = flags;
  for (std::size_t i = 0; i < 28; ++i) {
    // Drops the sign extension: -1 is 0xFF as a byte and would otherwise fill its neighbour's half
    // too. Even samples take the low half, so -1 followed by 3 packs to 0x3F.
    const auto nib = static_cast<std::uint8_t>(static_cast<std::uint8_t>(nibbles[i]) & 0x0F);
    b[2 + i / 2] = static_cast<std::uint8_t>(b[2 + i / 2] | (nib << (4 * (i % 2))));
  }
  return b;
}

Bytes spu_adpcm_encode(std::span<const std::int16_t> pcm,
                       std::optional<std::size_t> loop_start_block) {
  // Rounds up, so 29 samples take 2 blocks. Empty input still yields one silent block, which
  // carries the end flag.
  const std::size_t blocks = std::max<std::size_t>(1, (pcm.size() + 27) / 28);
  Bytes out;
  out.reserve(blocks * 16);
  std::int32_t newest = 0, previous = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::array<std::int16_t, 28> block{};
    for (std::size_t i = 0; i < 28 && b * 28 + i < pcm.size(); ++i) block[i] = pcm[b * 28 + i];
    Trial best;
    best.error = std::numeric_limits<std::uint64_t>::max();
    std::uint8_t header = 0;
    for (std::size_t filter = 0; filter < FILTER_K0.size(); ++filter) {
      for (std::int32_t shift = 0; shift <= 12; ++shift) {
        Trial t = encode_with(block, filter, shift, newest, previous);
        // The strict comparison keeps the first of equal trials, so ties go to the lower filter
        // and then the lower shift.
        if (t.error < best.error) {
          best = t;
          header = static_cast<std::uint8_t>(shift | (filter << 4));
        }
      }
    }
    newest = best.newest;
    previous = best.previous;
    std::uint8_t flags = 0;
    // Flags combine when the loop starts in the last block: 0x04 | 0x03 = 0x07.
    if (loop_start_block && *loop_start_block == b) flags |= 0x04;
    if (b + 1 == blocks) flags |= loop_start_block ? 0x03 : 0x01;
    const Bytes bytes = spu_adpcm_block(header, flags, best.nibbles);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Each field is masked to its width, so an out-of-range value loses its high bits instead of
// spilling into the next field. The default envelope gives 0x000F.
std::uint16_t adsr_word1(const Adsr& a) {
  return static_cast<std::uint16_t>((a.attack_exponential ? 0x8000 : 0) |
                                    (a.attack_shift & 0x1F) << 10 | (a.attack_step & 3) << 8 |
                                    (a.decay_shift & 0xF) << 4 | (a.sustain_level & 0xF));
}

std::uint16_t adsr_word2(const Adsr& a) {
  return static_cast<std::uint16_t>((a.sustain_exponential ? 0x8000 : 0) |
                                    (a.sustain_down ? 0x4000 : 0) | (a.sustain_shift & 0x1F) << 8 |
                                    (a.sustain_step & 3) << 6 | (a.release_exponential ? 0x20 : 0) |
                                    (a.release_shift & 0x1F));
}

VabFiles vab_write(const VabSpec& spec) {
  const std::size_t ps = spec.programs.size();
  const std::size_t vs = spec.vags.size();
  require(ps <= 128 && vs <= 255, "too many programs or VAGs");
  // 2080 is the 32-byte header plus 128 program records of 16 bytes. Each program in use then adds
  // 16 tone records of 32 bytes, so two programs put the table at 3104.
  const std::size_t vag_table = 2080 + ps * 512;
  VabFiles f;
  f.vh.assign(vag_table + 512, 0);
  put_le32(f.vh, 0, 0x56414270);
  put_le32(f.vh, 4, spec.version);
  put_le32(f.vh, 12, static_cast<std::uint32_t>(f.vh.size()));
  std::size_t total_tones = 0;
  for (const VabProgramSpec& p : spec.programs) total_tones += p.tones.size();
  put_le16(f.vh, 18, static_cast<std::uint16_t>(ps));
  put_le16(f.vh, 20, static_cast<std::uint16_t>(total_tones));
  put_le16(f.vh, 22, static_cast<std::uint16_t>(vs));
  f.vh[24] = spec.master_volume;
  f.vh[25] = spec.master_pan;

  for (std::size_t n = 0; n < ps; ++n) {
    const VabProgramSpec& p = spec.programs[n];
    // Strictly ascending numbers also rule out duplicates, which would overwrite each other's
    // program record.
    require(p.number < 128 && (n == 0 || p.number > spec.programs[n - 1].number),
            "programs must be numbered 0..127 in ascending order");
    require(!p.tones.empty() && p.tones.size() <= 16, "a program in use holds 1..16 tones");
    const std::size_t at = 32 + 16 * std::size_t{p.number};
    f.vh[at + 0] = static_cast<std::uint8_t>(p.tones.size());
    f.vh[at + 1] = p.volume;
    f.vh[at + 2] = p.priority;
    f.vh[at + 3] = p.mode;
    f.vh[at + 4] = p.pan;
    for (std::size_t t = 0; t < p.tones.size(); ++t) {
      const VabToneSpec& tone = p.tones[t];
      // Tone records are placed by position n, while the program record above is placed by number.
      // Programs 3 and 10 have records at 80 and 192 but tones at 2080 and 2592, so tone blocks
      // follow the ascending order of the numbers.
      const std::size_t r = 2080 + 32 * (16 * n + t);
      const std::uint8_t head[8] = {tone.priority,    tone.mode,        tone.volume,
                                    tone.pan,         tone.centre_note, tone.fine_tune,
                                    tone.lowest_note, tone.highest_note};
      std::copy(std::begin(head), std::end(head), f.vh.begin() + static_cast<std::ptrdiff_t>(r));
      put_le16(f.vh, r + 16, tone.adsr1);
      put_le16(f.vh, r + 18, tone.adsr2);
      put_le16(f.vh, r + 20, p.number);
      put_le16(f.vh, r + 22, tone.vag);
    }
  }

  const std::uint32_t unit = spec.version >= 5 ? 8 : 4;
  for (std::size_t k = 0; k < vs; ++k) {
    const Bytes& vag = spec.vags[k];
    require(vag.size() % 16 == 0 && vag.size() / unit <= 0xFFFF, "VAG size");
    // Entry 0 stays zero because VAG numbers start at 1, which is why 256 entries hold at most 255
    // VAGs. A 48-byte VAG is stored as 6 in version 5.
    put_le16(f.vh, vag_table + 2 * (k + 1), static_cast<std::uint16_t>(vag.size() / unit));
    f.vb.insert(f.vb.end(), vag.begin(), vag.end());
  }
  return f;
}

}  // namespace gw::testkit
