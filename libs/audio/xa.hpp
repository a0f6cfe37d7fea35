// libs/audio/xa.hpp: CD-ROM XA ADPCM audio: sector decoding into packed stereo frames,
// resampling to 44100 Hz, one XA channel streamed over a range of raw disc sectors, the CD
// volume matrix, and the list of XA music files held in the game's executable.
//
// A packed stereo frame is one u32: the left signed 16-bit sample in bits 0-15, the right in
// bits 16-31.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gw::disc {
struct DiscImage;
}

namespace gw::audio {

inline constexpr std::size_t XA_RAW_SECTOR = 2352;
/// Offsets inside a raw Mode 2 sector.
inline constexpr std::size_t XA_FILE_AT = 16;
inline constexpr std::size_t XA_CHANNEL_AT = 17;
inline constexpr std::size_t XA_SUBMODE_AT = 18;
inline constexpr std::size_t XA_CODING_AT = 19;
inline constexpr std::size_t XA_DATA_AT = 24;
inline constexpr std::uint8_t XA_SUBMODE_AUDIO = 0x04;
/// 18 sound groups of 128 bytes.
inline constexpr std::size_t XA_SOUND_GROUPS = 18;
inline constexpr std::size_t XA_GROUP_BYTES = 128;
inline constexpr std::size_t XA_AUDIO_BYTES = XA_SOUND_GROUPS * XA_GROUP_BYTES;
inline constexpr std::size_t XA_UNIT_SAMPLES = 28;
/// The most frames one sector decodes to (4-bit mono).
inline constexpr std::size_t XA_MAX_SECTOR_FRAMES = 4032;
inline constexpr std::uint32_t XA_OUTPUT_RATE = 44100;
/// The data-sector word that, with the channel in byte 27, ends an XA channel.
inline constexpr std::uint16_t XA_END_MARKER = 0x0160;
inline constexpr std::uint32_t XA_SECTORS_PER_READ = 32;
/// Steps without audio after which one pump gives the stream up.
inline constexpr std::uint32_t XA_MAX_SILENT_STEPS = 100001;

/// The prediction filters: (K0[f] × newest + K1[f] × previous + 32) >> 6.
inline constexpr std::array<std::int32_t, 4> XA_K0 = {0, 60, 115, 98};
inline constexpr std::array<std::int32_t, 4> XA_K1 = {0, 0, -52, -55};

constexpr std::uint32_t pack_frame(std::int16_t left, std::int16_t right) {
  return static_cast<std::uint16_t>(left) | std::uint32_t{static_cast<std::uint16_t>(right)} << 16;
}
constexpr std::int16_t frame_left(std::uint32_t f) { return static_cast<std::int16_t>(f); }
constexpr std::int16_t frame_right(std::uint32_t f) { return static_cast<std::int16_t>(f >> 16); }

/// What the decoder is told about a sector.
struct XaCoding {
  /// 37800 or 18900.
  std::uint32_t sample_rate = 37800;
  /// 4 or 8.
  std::uint8_t bits_per_sample = 4;
  bool stereo = false;
  bool operator==(const XaCoding&) const = default;
};

/// The prediction history; zero when a stream opens. Each value stays within -32768..32767.
struct XaDecoder {
  std::int32_t left_newest = 0;
  std::int32_t left_previous = 0;
  std::int32_t right_newest = 0;
  std::int32_t right_previous = 0;
  bool operator==(const XaDecoder&) const = default;
};

/// The sample-coding byte (sector byte 19) read into a coding, or none for the reserved rate and
/// sample-size codes.
std::optional<XaCoding> xa_coding_from_byte(std::uint8_t coding);

/// Decodes the 18 sound groups at the start of `payload` (at least 2304 bytes), appends the
/// frames to `out` and returns how many: 4032 (4-bit mono), 2016 (4-bit stereo, 8-bit mono) or
/// 1008 (8-bit stereo). A shorter payload decodes only the whole groups it holds.
std::size_t xa_decode_sector(XaDecoder& decoder, std::span<const std::uint8_t> payload,
                             XaCoding coding, std::vector<std::uint32_t>& out);

/// Appends `frames` resampled from `rate` to 44100 Hz by linear interpolation, starting at phase
/// 0 on every call. Nothing for an empty input or a rate of 0.
void xa_resample(std::span<const std::uint32_t> frames, std::uint32_t rate,
                 std::vector<std::uint32_t>& out);

/// The CD volume matrix: volumes in the order left→left, left→right, right→right, right→left,
/// 128 = unity; each product is shifted on its own and the sums are clamped.
std::uint32_t cd_volume_matrix(std::array<std::uint8_t, 4> volumes, std::uint32_t frame);

/// Where a stream reads its raw sectors.
class SectorSource {
 public:
  virtual ~SectorSource() = default;
  /// Appends `count` raw 2352-byte sectors from `first` to `buffer` and returns true, or
  /// returns false.
  virtual bool read(std::uint32_t first, std::uint32_t count,
                    std::vector<std::uint8_t>& buffer) = 0;
};

/// Raw sectors of a disc image; the disc's error is dropped (a failed read ends the stream).
class DiscSectorSource final : public SectorSource {
 public:
  explicit DiscSectorSource(const disc::DiscImage& disc) : disc_(&disc) {}
  bool read(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& buffer) override;

 private:
  const disc::DiscImage* disc_;
};

inline DiscSectorSource disc_sector_source(const disc::DiscImage& disc) {
  return DiscSectorSource{disc};
}

/// One XA channel read as a stream over a range of sectors.
struct XaStream {
  /// The raw sectors of the last read, back to back.
  std::vector<std::uint8_t> sector_buffer;
  /// One sector's decoded frames (before resampling).
  std::vector<std::uint32_t> decode_buffer;
  XaDecoder decoder;
  std::uint32_t start_sector = 0;
  /// The first sector after the range.
  std::uint32_t end_sector = 0;
  std::uint32_t current_sector = 0;
  std::uint32_t first_buffered_sector = 0;
  std::uint32_t sectors_per_read = XA_SECTORS_PER_READ;
  std::uint32_t loop_count = 0;
  bool loop = false;
  bool finished = false;
  std::uint8_t channel = 0;
};

enum class XaStatus : std::uint8_t { Decoded = 0, Skipped = 1, Looped = 2, End = 3 };

/// The result of one stream step: its status and, for `Decoded`, the frames appended.
struct XaStep {
  XaStatus status = XaStatus::End;
  std::size_t frames = 0;
  bool operator==(const XaStep&) const = default;
};

/// (Re)initialises every field of the stream for the sectors start .. end - 1 of one channel.
void xa_stream_open(XaStream& stream, std::uint32_t start, std::uint32_t end, std::uint8_t channel,
                    bool loop);
/// Looks at one sector: decodes it into `out` (resampled to 44100 Hz), passes it over, loops or
/// ends.
XaStep xa_stream_step(XaStream& stream, SectorSource& source, std::vector<std::uint32_t>& out);
/// Steps until `out` has grown by `want` frames or the stream ends; a pump that finds no audio
/// in 100001 steps in a row finishes the stream.
XaStatus xa_stream_pump(XaStream& stream, SectorSource& source, std::vector<std::uint32_t>& out,
                        std::size_t want);

/// The XA file list: up to 64 records of 12 bytes at this address of the executable.
inline constexpr std::uint32_t XA_FILE_LIST_ADDR = 0x800ABF78;
inline constexpr std::size_t XA_FILE_LIST_OFFSET = 640888;
inline constexpr std::size_t XA_FILE_LIST_RECORDS = 64;
inline constexpr std::size_t XA_FILE_RECORD_BYTES = 12;
/// A path holds at most 31 bytes before its NUL.
inline constexpr std::size_t XA_PATH_FIELD = 32;

/// The normalised disc paths of the music files, in record order, up to the first record that
/// is not a usable path.
std::vector<std::string> exe_xa_file_list(std::span<const std::uint8_t> exe);

}  // namespace gw::audio
