// libs/video/movie_stream.hpp: an STR movie file read sector by sector into items in disc order
// (assembled video frames, movie sound decoded and resampled to 44100 Hz, the end, read errors),
// the movie table of FMV/FMV.BIN, and the fade levels of picture and sound.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/xa.hpp"
#include "disc/lib.hpp"

namespace gw::video {

/// Frame data carried by one video sector.
inline constexpr std::size_t VIDEO_SECTOR_DATA = 2016;
/// Where the 32-byte video header starts in a raw sector, and the frame data after it.
inline constexpr std::size_t VIDEO_HEADER_AT = 24;
inline constexpr std::size_t VIDEO_DATA_AT = 56;
inline constexpr std::uint16_t VIDEO_MAGIC = 0x0160;
inline constexpr std::uint16_t VIDEO_TYPE = 0x8001;
/// Sectors asked of the disc at a time.
inline constexpr std::uint32_t MOVIE_SECTORS_PER_READ = 16;
/// A movie streams at this many sectors a second.
inline constexpr std::uint32_t MOVIE_SECTORS_PER_SECOND = 150;

/// A frame being assembled from its sectors.
struct FrameInProgress {
  /// sectors-in-frame × 2016 bytes, zero where no share arrived.
  std::vector<std::uint8_t> data;
  std::uint32_t frame_number = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

/// A finished frame: `sector` is the position within the file of the sector that ended it, so
/// the picture is due (sector + 1) / 150 s after the movie starts.
struct MovieFrame {
  std::vector<std::uint8_t> data;
  std::uint32_t frame_number = 0;
  std::uint32_t sector = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const MovieFrame&) const = default;
};
/// One audio sector's frames, resampled to 44100 Hz.
struct MovieAudio {
  std::vector<std::uint32_t> frames;
  bool operator==(const MovieAudio&) const = default;
};
/// Every sector has been read and every item returned.
struct MovieEndOfStream {
  bool operator==(const MovieEndOfStream&) const = default;
};
/// A raw sector read failed.
struct MovieReadError {
  disc::DiscError error;
  bool operator==(const MovieReadError&) const = default;
};
using MovieItem = std::variant<MovieFrame, MovieAudio, MovieEndOfStream, MovieReadError>;

/// The audio channel the movie's first audio sector chose.
struct AudioLatch {
  bool latched = false;
  std::uint8_t file = 0;
  std::uint8_t channel = 0;
};

/// One open movie file.
struct MovieStream {
  std::vector<std::uint8_t> sector_buffer;
  std::vector<std::uint32_t> decode_buffer;
  std::deque<MovieItem> queue;
  std::optional<FrameInProgress> frame;
  audio::XaDecoder xa_history;
  std::uint32_t first_sector = 0;
  /// The file's length in 2048-byte sectors, rounded up.
  std::uint32_t sector_count = 0;
  std::uint32_t sectors_read = 0;
  AudioLatch latch;
};

/// Opens the movie at `path`; none when the disc has no such file. Reads nothing yet.
std::optional<MovieStream> movie_stream_open(const disc::DiscImage& disc, std::string_view path);
/// The next item; reads up to 16 sectors when the queue is empty. Pass the same disc each time.
MovieItem movie_read_items(MovieStream& stream, const disc::DiscImage& disc);

/// One row of the movie table.
struct MovieEntry {
  /// As the table stores it (a DOS-style path with backslashes).
  std::string name;
  /// The disc path: the name with '/' for '\', upper case, ".STR" appended.
  std::string path;
  std::uint32_t frames = 0;
  bool operator==(const MovieEntry&) const = default;
};

inline constexpr std::size_t FMV_MOVIES = 31;
inline constexpr std::size_t FMV_ADDRESSES_AT = 15640;
inline constexpr std::size_t FMV_FRAME_COUNTS_AT = 15764;
inline constexpr std::uint32_t FMV_BASE = 0x800E3DD8;

/// Row `i` of the table, or none when the row cannot be read.
std::optional<MovieEntry> movie_list_entry(std::span<const std::uint8_t> fmv, std::size_t i);
/// Rows first .. last - 1; a row that cannot be read keeps its place as none.
std::vector<std::optional<MovieEntry>> movie_list_collect(std::span<const std::uint8_t> fmv,
                                                          std::size_t first, std::size_t last);
/// The 31 rows by movie number. A row that cannot be read stays in its place as none, so later
/// movies keep their numbers; unreadable rows at the end are dropped (a file without a usable
/// row gives an empty table).
std::vector<std::optional<MovieEntry>> movie_table_from_fmv(std::span<const std::uint8_t> fmv);

/// The fade state of the movie being shown.
struct MovieFade {
  std::uint32_t frames = 0;
  /// 0: no fade-out; 1..12 while fading out after a skip.
  std::uint32_t fade_out_step = 0;
  std::uint8_t movie_number = 0;
  bool done = false;
};

struct FadeLevels {
  /// 0..8: colour bytes are shifted right by 8 - picture.
  std::uint8_t picture = 8;
  /// 0..112: the movie's sound volume.
  std::uint8_t sound = 0;
  /// This step began a fade-out in answer to a skip.
  bool started = false;
  bool operator==(const FadeLevels&) const = default;
};

/// The levels for the picture of frame `frame` about to be shown; `skip` when the viewer asked
/// to skip.
FadeLevels movie_fade_step(MovieFade& fade, std::uint32_t frame, bool skip);

}  // namespace gw::video
