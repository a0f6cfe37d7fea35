// testkit/exe_xa.cpp: the XA file list and the test game's music files.
#include "testkit/exe_xa.hpp"

#include "testkit/exe.hpp"
#include "testkit/xa.hpp"

namespace gw::testkit {

// Writes the music file list into the executable and builds the matching files, both from paths in
// the same form. Each path must fit its 32-byte field with the terminating zero, and the caller
// keeps the count within XA_LIST_MAX_RECORDS.
void put_xa_file_list(ExeBuilder& exe, std::span<const std::string_view> paths) {
  std::uint32_t record = XA_LIST_ADDR;
  const Bytes rest(XA_RECORD_BYTES - 4, 0);
  for (const std::string_view path : paths) {
    const std::uint32_t field = exe.alloc(32);
    exe.put_cstring(field, path);
    exe.put_u32(record, field);
    exe.put_bytes(record + 4, rest);
    record += XA_RECORD_BYTES;
  }
  exe.put_u32(record, 0);
}

// Word 0 gives 220 Hz and word 15, the last channel of the second file, 1045 Hz.
double standard_track_tone(std::uint32_t word) { return 220.0 + 55.0 * word; }

std::vector<StreamFile> standard_music_files() {
  constexpr XaFormat format{37800, 4, true};
  constexpr std::size_t frames = 2 * 37800;
  std::vector<StreamFile> files;
  for (std::size_t f = 0; f < STANDARD_XA_FILES.size(); ++f) {
    std::vector<std::vector<StreamSector>> channels;
    for (std::uint8_t c = 0; c < STANDARD_XA_CHANNELS; ++c) {
      const auto tone = xa_tone(standard_track_tone(static_cast<std::uint32_t>(8 * f + c)),
                                format.rate, frames, 8000.0);
      auto sectors = xa_channel_sectors(tone, format, 1, c);
      // The marker must join its channel before interleaving, which takes finished channels.
      sectors.push_back(xa_end_marker(c));
      channels.push_back(std::move(sectors));
    }
    // Turns "\XA\MUSIC0.XA;1" into "XA/MUSIC0.XA"; a path without a semicolon would be kept to its
    // end.
    std::string path(STANDARD_XA_FILES[f].substr(1));
    path = path.substr(0, path.find(';'));
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    files.push_back(StreamFile{std::move(path), xa_interleave(channels)});
  }
  return files;
}

}  // namespace gw::testkit
