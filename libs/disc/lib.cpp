// libs/disc/lib.cpp: opening a disc image, reading its files and sectors, finding the run's image.
#include "disc/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "disc/iso.hpp"

namespace gw::disc {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The kind names the debug form of an operating-system error uses.
const char* os_kind_name(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ESPIPE:
      return "NotSeekable";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case EAGAIN:
      return "WouldBlock";
    case ETIMEDOUT:
      return "TimedOut";
    default:
      return "Uncategorized";
  }
}

// Reads exactly dst.size() bytes at `at`; false on a failure or an early end of file (the file
// shrank after it was opened), `ec` then holding the system's error or none.
bool pread_exact(int fd, std::span<std::uint8_t> dst, std::uint64_t at, std::error_code* ec) {
  std::size_t done = 0;
  while (done < dst.size()) {
    const ssize_t n =
        ::pread(fd, dst.data() + done, dst.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (ec) *ec = last_error();
      return false;
    }
    if (n == 0) {
      if (ec) *ec = {};
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t sectors_for(std::uint64_t size) {
  return size / USER_DATA_SIZE + (size % USER_DATA_SIZE != 0 ? 1 : 0);
}

// Whether `count` sectors from `lba` lie inside the track. No sectors need no room, wherever
// they are recorded to start (an empty file may name any sector).
bool extent_in_track(const DiscTrack& track, std::uint64_t lba, std::uint64_t count) {
  return count == 0 || (lba <= track.sector_count && count <= track.sector_count - lba);
}

// The value of a "disc = …" line of game.toml, or none when the line is not one.
std::optional<std::string> toml_disc_value(std::string_view raw) {
  std::string_view line = base::trim(raw);
  if (!line.starts_with("disc")) return std::nullopt;
  line = base::trim_start(line.substr(4));
  if (!line.starts_with('=')) return std::nullopt;
  std::string_view value = base::trim(line.substr(1));
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  // TOML writes a backslash as two; each adjacent pair becomes one, left to right.
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

// The file name of a cue sheet's FILE line (the text after the keyword): quoted, or, as many
// tools write it, bare up to the file type that ends the line ("FILE game.bin BINARY").
std::optional<std::string> cue_file_name(std::string_view rest) {
  const auto first = rest.find('"');
  if (first != std::string_view::npos) {
    const auto last = rest.rfind('"');
    if (last == first) return std::nullopt;
    return std::string(rest.substr(first + 1, last - first - 1));
  }
  // The keyword must stand alone ("FILES" is no FILE line).
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
  rest = base::trim(rest);
  const auto type_at = rest.find_last_of(" \t");
  if (type_at != std::string_view::npos) rest = base::trim_end(rest.substr(0, type_at));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// A refused whole-file read as a disc error: the system's errors keep their number, the
// reader's own refusals (not a regular file, too large) their text.
DiscError file_error(const std::error_code& ec) {
  if (ec.category() == base::file_category())
    return DiscError::io_other(ec == base::FileError::TooLarge ? "FileTooLarge" : "InvalidInput",
                               ec.message());
  return DiscError::io(ec);
}

}  // namespace

DiscError DiscError::io(std::error_code ec) {
  DiscError e;
  e.kind = DiscErrorKind::Io;
  e.os = ec;
  return e;
}
DiscError DiscError::io_other(std::string kind, std::string message) {
  DiscError e;
  e.kind = DiscErrorKind::Io;
  e.io_kind = std::move(kind);
  e.text = std::move(message);
  return e;
}
DiscError DiscError::not_track(std::string message) {
  DiscError e;
  e.kind = DiscErrorKind::NotTrack;
  e.text = std::move(message);
  return e;
}
DiscError DiscError::no_volume_descriptor() {
  DiscError e;
  e.kind = DiscErrorKind::NoVolumeDescriptor;
  return e;
}
DiscError DiscError::short_read() {
  DiscError e;
  e.kind = DiscErrorKind::ShortRead;
  return e;
}

std::string display(const DiscError& e) {
  switch (e.kind) {
    case DiscErrorKind::Io:
      return "io: " + (e.os ? base::io_error_text(e.os) : e.text);
    case DiscErrorKind::NotTrack:
      return "track: " + e.text;
    case DiscErrorKind::NoVolumeDescriptor:
      return "no CD001 volume descriptor at sector 16";
    case DiscErrorKind::ShortRead:
      return "short read";
  }
  return "";
}

std::string debug(const DiscError& e) {
  switch (e.kind) {
    case DiscErrorKind::Io:
      if (e.os)
        return fmt::format("Io(Os {{ code: {}, kind: {}, message: {} }})", e.os.value(),
                           os_kind_name(e.os.value()), base::debug_str(e.os.message()));
      return fmt::format("Io(Error {{ kind: {}, message: {} }})", e.io_kind,
                         base::debug_str(e.text));
    case DiscErrorKind::NotTrack:
      return fmt::format("NotTrack({})", base::debug_str(e.text));
    case DiscErrorKind::NoVolumeDescriptor:
      return "NoVolumeDescriptor";
    case DiscErrorKind::ShortRead:
      return "ShortRead";
  }
  return "";
}

TrackFile::~TrackFile() {
  if (fd_ >= 0) ::close(fd_);
}

TrackFile& TrackFile::operator=(TrackFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::expected<std::string, DiscError> cue_track_path(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string ext = p.extension().string();
  if (ext.size() != 4 || !base::iequals_ascii(std::string_view(ext).substr(1), "cue"))
    return std::string(path);
  auto text = base::read_text_file(p);
  if (!text) return std::unexpected(file_error(text.error()));
  std::string_view sheet = *text;
  // Sheets saved by Windows editors often begin with a UTF-8 byte-order mark.
  if (sheet.starts_with("\xEF\xBB\xBF")) sheet.remove_prefix(3);
  if (!base::utf8_valid(sheet))
    return std::unexpected(
        DiscError::io_other("InvalidData", "stream did not contain valid UTF-8"));
  for (const std::string_view raw : base::lines(sheet)) {
    const std::string_view line = base::trim(raw);
    if (!base::ascii_upper(line.substr(0, 4)).starts_with("FILE")) continue;
    const auto name = cue_file_name(line.substr(4));
    if (!name) continue;
    // An absolute name replaces the folder; a sheet without a folder leaves the name relative.
    return (p.parent_path() / *name).string();
  }
  return std::unexpected(DiscError::not_track("cue has no FILE line"));
}

std::expected<DiscTrack, DiscError> disc_open_track(const std::string& track_path) {
  // Opened without blocking so that a pipe is refused instead of waited on; reads of a regular
  // file are not affected by the flag.
  const int fd = ::open(track_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DiscError::io(last_error()));
  DiscTrack track;
  track.file = TrackFile(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(DiscError::io(last_error()));
  // A folder opens for reading too; its size would only be reported as a bad track size.
  if (S_ISDIR(st.st_mode))
    return std::unexpected(DiscError::io(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(file_error(base::FileError::NotRegular));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size % RAW_SECTOR_SIZE != 0)
    return std::unexpected(DiscError::not_track("track size is not a multiple of 2352"));
  track.sector_count = size / RAW_SECTOR_SIZE;
  for (const std::uint64_t offset : {MODE2_FORM1_DATA_OFFSET, MODE1_DATA_OFFSET}) {
    const auto pvd = disc_read_sectors(track, VOLUME_DESCRIPTOR_LBA, 1, offset);
    if (pvd && (*pvd)[0] == 1 &&
        std::string_view(reinterpret_cast<const char*>(pvd->data()) + 1, 5) == "CD001") {
      track.user_data_offset = offset;
      return track;
    }
  }
  return std::unexpected(DiscError::no_volume_descriptor());
}

std::optional<std::vector<std::uint8_t>> disc_read_sectors(const DiscTrack& track,
                                                           std::uint64_t lba, std::uint64_t count,
                                                           std::uint64_t offset) {
  if (lba > track.sector_count || count > track.sector_count - lba) return std::nullopt;
  std::vector<std::uint8_t> out(count * USER_DATA_SIZE);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::span dst(out.data() + i * USER_DATA_SIZE, USER_DATA_SIZE);
    if (!pread_exact(track.file.fd(), dst, (lba + i) * RAW_SECTOR_SIZE + offset, nullptr))
      return std::nullopt;
  }
  return out;
}

std::expected<std::uint64_t, DiscError> disc_read_extent(const DiscTrack& track, std::uint32_t lba,
                                                         std::uint64_t size,
                                                         const ExtentSink& sink) {
  const std::uint64_t count = sectors_for(size);
  if (!extent_in_track(track, lba, count)) return std::unexpected(DiscError::short_read());
  std::uint8_t buf[USER_DATA_SIZE];
  std::uint64_t done = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // One read per sector, of only the bytes the file still needs.
    const std::size_t n = static_cast<std::size_t>(std::min(size - done, USER_DATA_SIZE));
    if (!pread_exact(track.file.fd(), std::span(buf, n),
                     (lba + i) * RAW_SECTOR_SIZE + track.user_data_offset, nullptr))
      return std::unexpected(DiscError::short_read());
    if (!sink(std::span<const std::uint8_t>(buf, n)))
      return std::unexpected(DiscError::io_other("Other", "the reader refused the data"));
    done += n;
  }
  return done;
}

std::string disc_normalize_path(std::string_view path) {
  std::string out(path.substr(0, path.find(';')));
  for (char& c : out)
    if (c == '\\') c = '/';
  out.erase(0, std::min(out.find_first_not_of('/'), out.size()));
  return base::ascii_upper(out);
}

std::expected<DiscImage, DiscError> disc_open(std::string_view path) {
  auto track_path = cue_track_path(path);
  if (!track_path) return std::unexpected(track_path.error());
  auto track = disc_open_track(*track_path);
  if (!track) {
    const DiscError& e = track.error();
    // A cue sheet that reads but names a track that does not: the error names the track, since
    // the caller only knows the sheet.
    if (e.kind == DiscErrorKind::Io && e.os && *track_path != path)
      return std::unexpected(
          DiscError::io_other(os_kind_name(e.os.value()),
                              fmt::format("track file {}: {}", *track_path,
                                          base::io_error_text(e.os))));
    if (e.kind == DiscErrorKind::Io && *track_path != path)
      return std::unexpected(
          DiscError::io_other(e.io_kind, fmt::format("track file {}: {}", *track_path, e.text)));
    return std::unexpected(e);
  }
  auto entries = iso_read_tree(*track);
  if (!entries) return std::unexpected(entries.error());
  DiscImage image;
  image.track_path = std::move(*track_path);
  image.track = std::move(*track);
  image.files.reserve(entries->size());
  // Sorted order: of paths equal after normalisation, the later one stays.
  for (auto& entry : *entries) image.files.insert_or_assign(disc_normalize_path(entry.path), entry);
  return image;
}

std::optional<DiscFileEntry> disc_lookup(const DiscImage& disc, std::string_view path) {
  const auto it = disc.files.find(disc_normalize_path(path));
  if (it == disc.files.end()) return std::nullopt;
  return it->second;
}

std::expected<std::vector<std::uint8_t>, DiscError> disc_read_file(const DiscImage& disc,
                                                                   std::string_view path) {
  const auto entry = disc_lookup(disc, path);
  if (!entry) return std::unexpected(DiscError::not_track("no such file on disc"));
  // The recorded size is not trusted with memory until the extent is known to lie in the track.
  if (!extent_in_track(disc.track, entry->lba, sectors_for(entry->size)))
    return std::unexpected(DiscError::short_read());
  std::vector<std::uint8_t> out;
  out.reserve(entry->size);
  auto read = disc_read_extent(disc.track, entry->lba, entry->size,
                               [&out](std::span<const std::uint8_t> bytes) {
                                 out.insert(out.end(), bytes.begin(), bytes.end());
                                 return true;
                               });
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<void, DiscError> disc_read_raw_sectors(const DiscImage& disc, std::uint32_t lba,
                                                     std::uint32_t count,
                                                     std::vector<std::uint8_t>& out) {
  const std::uint64_t end = std::uint64_t{lba} + count;
  if (end > disc.track.sector_count) return std::unexpected(DiscError::short_read());
  const std::size_t start = out.size();
  out.resize(start + std::size_t{count} * RAW_SECTOR_SIZE);
  std::error_code ec;
  if (!pread_exact(disc.track.file.fd(), std::span(out.data() + start, out.size() - start),
                   std::uint64_t{lba} * RAW_SECTOR_SIZE, &ec)) {
    out.resize(start);
    return std::unexpected(
        ec ? DiscError::io(ec)
           : DiscError::io_other("UnexpectedEof", "failed to fill whole buffer"));
  }
  return {};
}

std::expected<DiscImage, DiscError> disc_open_default() {
  if (const char* env = std::getenv("GWR_DISC"); env != nullptr && base::utf8_valid(env))
    return disc_open(env);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(DiscError::io(ec));
  for (;;) {
    const auto text = base::read_text_file(dir / "game.toml");
    if (text && base::utf8_valid(*text)) {
      for (const std::string_view line : base::lines(*text)) {
        // A relative value is taken from the current folder, not from game.toml's.
        if (const auto value = toml_disc_value(line)) return disc_open(*value);
      }
    }
    if (!dir.has_relative_path()) break;
    dir = dir.parent_path();
  }
  return std::unexpected(DiscError::not_track("no GWR_DISC and no game.toml disc line"));
}

}  // namespace gw::disc
