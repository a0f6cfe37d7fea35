// testkit/exe_xa.hpp: the executable's XA music file list and the test game's music files: two
// XA files of eight interleaved channels, each channel a few seconds of its own tone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/disc.hpp"

namespace gw::testkit {

class ExeBuilder;

inline constexpr std::uint32_t XA_LIST_ADDR = 0x800ABF78;
inline constexpr std::uint32_t XA_RECORD_BYTES = 12;
/// Past 16 records the list would run into the character table.
inline constexpr std::size_t XA_LIST_MAX_RECORDS = 16;

/// The test game's music files as the executable names them.
inline constexpr std::array<std::string_view, 2> STANDARD_XA_FILES = {"\\XA\\MUSIC0.XA;1",
                                                                      "\\XA\\MUSIC1.XA;1"};
/// Channels per music file (track word 8 × file + channel).
inline constexpr std::uint8_t STANDARD_XA_CHANNELS = 8;

/// Writes one 12-byte record per path (pointer to a 32-byte field holding the path) and a
/// record with a null pointer after them, which ends the list.
void put_xa_file_list(ExeBuilder& exe, std::span<const std::string_view> paths);

/// The frequency of the test tone of track word w (file w / 8, channel w % 8).
double standard_track_tone(std::uint32_t word);

struct StreamFile {
  /// Disc path without version ("XA/MUSIC0.XA").
  std::string path;
  std::vector<StreamSector> sectors;
};

/// The music files of STANDARD_XA_FILES: 4-bit stereo at 37800 Hz, channel c of file f
/// holding two seconds of standard_track_tone(8f + c), each channel ending with its end marker.
std::vector<StreamFile> standard_music_files();

}  // namespace gw::testkit
