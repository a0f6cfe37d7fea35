// testkit/str.hpp: our own movie encoder: RGB pictures to version-2 frame bitstreams (forward
// DCT in double precision, the default quantisation table at a chosen scale, zig-zag order,
// the run/level VLC with escape and end-of-block codes), frames to video sectors interleaved
// with XA sound, the FMV.BIN movie table, and the test game's movies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testkit/bytes.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/xa.hpp"

namespace gw::testkit {

/// A picture of width × height pixels, R G B bytes row by row.
struct RgbPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Bytes rgb;
};

/// A moving test pattern: colour ramps and a bright square that moves with `t`.
RgbPicture test_pattern(std::uint16_t width, std::uint16_t height, std::uint32_t t);

/// The 8 × 8 block samples (-128..127, row-major) → MDEC-scaled coefficient levels in zig-zag
/// order: level 0 is the DC, the others quantised with the default table's entry × scale (the
/// same table serves luma and chroma).
std::vector<std::int32_t> mdec_quantise_block(std::span<const double> samples, std::uint16_t scale);

/// One picture as a version-2 frame bitstream: the 8-byte header (code count, 0x3800, scale,
/// version 2) and the coded blocks, padded to a multiple of 4 bytes.
Bytes mdec_encode_frame(const RgbPicture& picture, std::uint16_t scale);

/// The video sectors of one frame: 2016 bytes of `frame` each, with the 32-byte header (index,
/// count, frame number, the frame size at header offset 12, width and height). Submode 0x08
/// (data), file 1.
std::vector<StreamSector> str_video_sectors(const Bytes& frame, std::uint32_t frame_number,
                                            std::uint16_t width, std::uint16_t height,
                                            std::uint8_t channel = 0);

/// A movie: each frame's video sectors in order, with the next audio sector put in after every
/// `audio_every` - 1 video sectors while audio sectors remain (then the rest of them at the end).
std::vector<StreamSector> str_interleave(const std::vector<std::vector<StreamSector>>& frames,
                                         const std::vector<StreamSector>& audio,
                                         std::size_t audio_every = 8);

/// FMV.BIN: the 31 name addresses (based at 0x800E3DD8) at offset 15640, the 31 i16 frame
/// counts at 15764, and the names after them. A row without a name gets the address 0.
struct FmvRow {
  std::string name;
  std::int16_t frames = 0;
};
Bytes fmv_bin(const std::vector<std::optional<FmvRow>>& rows);

/// The test game's movies: rows 28 and 29 (the logos) and row STANDARD_COURSE_MOVIE, each a few
/// dozen 320 × 240 frames of a moving pattern with a tone, and the FMV.BIN that lists them.
inline constexpr std::size_t STANDARD_COURSE_MOVIE = 3;
std::vector<StreamFile> standard_movie_files();
Bytes standard_fmv_bin();

}  // namespace gw::testkit
