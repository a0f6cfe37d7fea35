// testkit/xa.hpp: our own XA ADPCM encoder (filter and shift per sound unit by least error) and
// a writer of interleaved Form 2 XA streams: audio sectors with chosen file, channel, submode and
// coding bytes, data sectors, channel end markers; test tones to encode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/bytes.hpp"
#include "testkit/disc.hpp"

namespace gw::testkit {

/// The 18 sound groups of one audio sector.
inline constexpr std::size_t XA_SECTOR_AUDIO = 2304;

struct XaFormat {
  /// 37800 or 18900.
  std::uint32_t rate = 37800;
  /// 4 or 8.
  std::uint8_t bits = 4;
  bool stereo = true;
};

/// The coding byte (sector byte 19) of a format: bit 0 stereo, bits 2-3 rate, bits 4-5 size.
std::uint8_t xa_coding_byte(XaFormat format);
/// Frames one sector holds: 4032, 2016 or 1008.
std::size_t xa_frames_per_sector(XaFormat format);

/// The encoder's copy of the decoder's prediction history, so that consecutive sectors of one
/// channel predict from what the player will have decoded.
struct XaEncoder {
  std::int32_t left_newest = 0;
  std::int32_t left_previous = 0;
  std::int32_t right_newest = 0;
  std::int32_t right_previous = 0;
};

/// Encodes one sector's frames (packed stereo: left in bits 0-15; mono encodes the left
/// channel); fewer frames than a sector holds are padded with silence. Shifts stay at 12 or
/// below (8 or below for 8-bit). Returns the 2304 bytes of the sound groups.
Bytes xa_encode_sector(XaEncoder& encoder, std::span<const std::uint32_t> frames, XaFormat format);
/// Encodes a whole channel: one 2304-byte payload per sector, the last padded with silence.
std::vector<Bytes> xa_encode(std::span<const std::uint32_t> frames, XaFormat format);

/// A sine tone of `hz` at the format's rate: `frames` packed stereo frames with the given
/// amplitude; the right channel runs a quarter period behind the left.
std::vector<std::uint32_t> xa_tone(double hz, std::uint32_t rate, std::size_t frames,
                                   double amplitude = 12000.0);

inline constexpr std::uint8_t XA_AUDIO_SUBMODE = SUBMODE_AUDIO | SUBMODE_FORM2 | SUBMODE_REALTIME;

/// An audio sector: the 2304 sound-group bytes after the subheader (the rest of the Form 2 area
/// zero).
StreamSector xa_audio_sector(const Bytes& audio, std::uint8_t file, std::uint8_t channel,
                             XaFormat format, std::uint8_t submode = XA_AUDIO_SUBMODE);
/// A data sector (submode 0x08) with the given payload.
StreamSector xa_data_sector(Bytes payload = {}, std::uint8_t file = 1, std::uint8_t channel = 0);
/// The data sector that ends `channel`: 0x0160 at bytes 24-25, the channel in bits 2-6 of
/// byte 27.
StreamSector xa_end_marker(std::uint8_t channel);

/// Interleaves channels sector by sector: round after round, channel c's next sector at place
/// c of the round; channels that have run out leave a data sector in their place.
std::vector<StreamSector> xa_interleave(const std::vector<std::vector<StreamSector>>& channels);

/// One channel's encoded audio as sectors of `file` and `channel`.
std::vector<StreamSector> xa_channel_sectors(std::span<const std::uint32_t> frames, XaFormat format,
                                             std::uint8_t file, std::uint8_t channel);

/// The raw 2352-byte sectors of a stream as a disc holds them (sync, header, subheader twice,
/// payload), for readers fed without a disc image and for other decoders' input files.
Bytes raw_stream_sectors(std::span<const StreamSector> sectors);

}  // namespace gw::testkit
