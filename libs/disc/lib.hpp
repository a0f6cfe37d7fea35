// libs/disc/lib.hpp: the user's disc image: cue sheet or raw 2352-byte track, its ISO 9660 file
// table, whole-file and raw-sector reads, and where the run's image is found.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace gw::disc {

inline constexpr std::uint64_t RAW_SECTOR_SIZE = 2352;
inline constexpr std::uint64_t USER_DATA_SIZE = 2048;
/// Mode 2 Form 1: 12 bytes sync, 4 header, 8 subheader.
inline constexpr std::uint64_t MODE2_FORM1_DATA_OFFSET = 24;
/// Mode 1: sync and header only.
inline constexpr std::uint64_t MODE1_DATA_OFFSET = 16;
inline constexpr std::uint32_t VOLUME_DESCRIPTOR_LBA = 16;
inline constexpr std::uint64_t ROOT_RECORD_OFFSET = 156;

enum class DiscErrorKind { Io, NotTrack, NoVolumeDescriptor, ShortRead };

/// The error of every disc operation. `Io` carries the operating system's error (`os`), or, for
/// failures that are not the system's (a cue sheet that is not UTF-8), `io_kind` and `text`.
/// `NotTrack` carries its fixed message in `text`.
struct DiscError {
  DiscErrorKind kind = DiscErrorKind::Io;
  std::error_code os;
  std::string io_kind;
  std::string text;

  static DiscError io(std::error_code ec);
  static DiscError io_other(std::string kind, std::string message);
  static DiscError not_track(std::string message);
  static DiscError no_volume_descriptor();
  static DiscError short_read();
  bool operator==(const DiscError&) const = default;
};

/// "io: No such file or directory (os error 2)", "track: cue has no FILE line",
/// "no CD001 volume descriptor at sector 16", "short read".
std::string display(const DiscError& e);
/// `Io(Os { code: 2, kind: NotFound, message: "No such file or directory" })`,
/// `NotTrack("cue has no FILE line")`, `NoVolumeDescriptor`, `ShortRead`.
std::string debug(const DiscError& e);

/// An open, read-only file descriptor, closed when dropped.
class TrackFile {
 public:
  TrackFile() = default;
  explicit TrackFile(int fd) : fd_(fd) {}
  ~TrackFile();
  TrackFile(TrackFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TrackFile& operator=(TrackFile&& o) noexcept;
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// The raw data track.
struct DiscTrack {
  TrackFile file;
  std::uint64_t sector_count = 0;
  /// Where the 2048 user-data bytes start inside each raw sector: 24 or 16.
  std::uint64_t user_data_offset = MODE2_FORM1_DATA_OFFSET;
};

/// One file of the disc as recorded there.
struct DiscFileEntry {
  /// "CHARS_A/ZEBLOT.MDL;1": directory names and file name joined with '/', version kept.
  std::string path;
  /// First sector, counted from the start of the track.
  std::uint32_t lba = 0;
  /// Recorded data length in bytes.
  std::uint64_t size = 0;
  bool operator==(const DiscFileEntry&) const = default;
};

/// An opened disc image. Reads use positioned reads, so they move no shared file position.
struct DiscImage {
  std::string track_path;
  /// Keyed by disc_normalize_path of the entry's path.
  std::unordered_map<std::string, DiscFileEntry> files;
  DiscTrack track;
};

/// Opens an image from a cue sheet (extension "cue", any case) or a raw track file. A folder
/// is "Is a directory"; a track the cue sheet names that cannot be opened is an `Io` error whose
/// text begins "track file {path}: ".
std::expected<DiscImage, DiscError> disc_open(std::string_view path);
/// The whole file at `path` (normalised first); "no such file on disc" when absent. An empty
/// file reads as empty wherever its extent is recorded to start.
std::expected<std::vector<std::uint8_t>, DiscError> disc_read_file(const DiscImage& disc,
                                                                   std::string_view path);
std::optional<DiscFileEntry> disc_lookup(const DiscImage& disc, std::string_view path);
/// Appends `count` whole 2352-byte sectors from `lba` to `out`. Past the track: `ShortRead`;
/// on any failure `out` is left as it was.
std::expected<void, DiscError> disc_read_raw_sectors(const DiscImage& disc, std::uint32_t lba,
                                                     std::uint32_t count,
                                                     std::vector<std::uint8_t>& out);
/// '\' → '/', cut at the first ';', leading '/' removed, ASCII letters upper case.
std::string disc_normalize_path(std::string_view path);
/// Opens the run's image: `GWR_DISC`, else the first "disc = …" line of a "game.toml" in the
/// current folder or one of its ancestors.
std::expected<DiscImage, DiscError> disc_open_default();

// The steps of opening and reading, exposed for the ISO reader and for tests.

/// The track file a cue sheet names (joined to the sheet's folder), or the path itself.
std::expected<std::string, DiscError> cue_track_path(std::string_view path);
/// Opens the track, checks its size and probes the user-data offset (24, then 16).
std::expected<DiscTrack, DiscError> disc_open_track(const std::string& track_path);
/// The user data of sectors lba .. lba + count - 1 at `offset` in each, or none when the run
/// passes the end of the track or a read fails.
std::optional<std::vector<std::uint8_t>> disc_read_sectors(const DiscTrack& track,
                                                           std::uint64_t lba, std::uint64_t count,
                                                           std::uint64_t offset);
/// Hands the first `size` user-data bytes of the extent at `lba` to `sink`, one sector at a time;
/// returns the number of bytes delivered. A sink returning false is `Io`.
using ExtentSink = std::function<bool(std::span<const std::uint8_t>)>;
std::expected<std::uint64_t, DiscError> disc_read_extent(const DiscTrack& track, std::uint32_t lba,
                                                         std::uint64_t size,
                                                         const ExtentSink& sink);

}  // namespace gw::disc

template <>
struct fmt::formatter<gw::disc::DiscError> : fmt::formatter<std::string_view> {
  auto format(const gw::disc::DiscError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(gw::disc::display(e), ctx);
  }
};
