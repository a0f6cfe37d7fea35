// libs/disc/iso.hpp: the ISO 9660 directory tree of a data track: directory records and the walk
// that lists every file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "disc/lib.hpp"

namespace gw::disc {

/// One parsed directory record.
struct IsoDirRecord {
  /// "." and ".." for the self and parent records; otherwise the recorded name with its version.
  std::string name;
  std::uint8_t record_length = 0;
  std::uint32_t lba = 0;
  std::uint32_t size = 0;
  bool is_dir = false;
  bool operator==(const IsoDirRecord&) const = default;
};

/// Smallest record that holds every fixed field (the name starts at 33).
inline constexpr std::size_t ISO_RECORD_MIN = 33;
/// Deepest directory nesting the walk follows; a deeper tree is taken as damaged.
inline constexpr std::size_t ISO_MAX_DEPTH = 64;

/// The record at `pos`, or none when its length byte is 0 or the record does not hold its fixed
/// fields inside `data` (length below 33, or running past the end).
std::optional<IsoDirRecord> iso_dir_record(std::span<const std::uint8_t> data, std::size_t pos);

/// Every file of the track's file system, sorted by path, then lba, then size.
std::expected<std::vector<DiscFileEntry>, DiscError> iso_read_tree(const DiscTrack& track);

/// Walk state that keeps a damaged tree from being followed without end: the extents of the
/// directories already walked and the current depth.
struct IsoWalk {
  std::unordered_set<std::uint32_t> visited;
  std::size_t depth = 0;
};

/// Appends the files below the directory at `lba` (`size` bytes) to `entries`, their paths led
/// by `parent` and '/'. A directory listed twice (itself, an ancestor or another directory's
/// extent), a record that does not fit, or nesting deeper than ISO_MAX_DEPTH is `ShortRead`.
std::expected<void, DiscError> iso_walk_dir(const DiscTrack& track, std::uint32_t lba,
                                            std::uint32_t size, const std::string& parent,
                                            std::vector<DiscFileEntry>& entries, IsoWalk& walk);

}  // namespace gw::disc
