// libs/disc/iso.cpp: reads the ISO 9660 directory tree of a data track into a sorted file list.
#include "disc/iso.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"

namespace gw::disc {
namespace {

// Does no bounds check of its own: iso_dir_record passes a record of at least 33 bytes, so offsets
// 2 and 10 leave room for four bytes. Bytes 10 01 00 00 (hex) give 0x110.
std::uint32_t u32_le(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
         std::uint32_t{d[at + 3]} << 24;
}

}  // namespace

std::optional<IsoDirRecord> iso_dir_record(std::span<const std::uint8_t> data, std::size_t pos) {
  if (pos >= data.size()) return std::nullopt;
  const std::size_t len = data[pos];
  // The subtraction cannot wrap, since pos is already known to be below the size. This check also
  // makes the fixed offsets up to 32 below valid.
  if (len < ISO_RECORD_MIN || len > data.size() - pos) return std::nullopt;
  const auto rec = data.subspan(pos, len);
  IsoDirRecord out;
  out.record_length = static_cast<std::uint8_t>(len);
  out.lba = u32_le(rec, 2);
  out.size = u32_le(rec, 10);
  out.is_dir = (rec[25] & 0x02) != 0;
  // The name length byte is capped by the room left in the record: a 40-byte record claiming 12
  // name bytes yields 7.
  const std::size_t name_len = std::min<std::size_t>(len - ISO_RECORD_MIN, rec[32]);
  auto name = rec.subspan(ISO_RECORD_MIN, name_len);
  if (!name.empty() && name[0] == 0x00) {
    out.name = ".";
  } else if (!name.empty() && name[0] == 0x01) {
    out.name = "..";
  } else {
    const auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
    out.name = base::utf8_lossy(name.first(static_cast<std::size_t>(nul - name.begin())));
  }
  return out;
}

std::expected<void, DiscError> iso_walk_dir(const DiscTrack& track, std::uint32_t lba,
                                            std::uint32_t size, const std::string& parent,
                                            std::vector<DiscFileEntry>& entries, IsoWalk& walk) {
  // A partly filled last sector counts as a whole one: with 2048-byte sectors, size 2049 reads 2.
  // Size 0 reads none, and the loop below never runs.
  const std::uint64_t count = std::uint64_t{size} / USER_DATA_SIZE + (size % USER_DATA_SIZE != 0);
  const auto data = disc_read_sectors(track, lba, count, track.user_data_offset);
  if (!data) return std::unexpected(DiscError::short_read());
  std::size_t pos = 0;
  while (pos < data->size()) {
    // A zero length byte ends the records of this sector, so the scan resumes at the next
    // boundary, e.g. from 2000 to 2048.
    if ((*data)[pos] == 0) {
      pos = (pos / USER_DATA_SIZE + 1) * USER_DATA_SIZE;
      continue;
    }
    // A length byte of 1..32 or a record running past the sectors read: the directory is damaged.
    const auto rec = iso_dir_record(*data, pos);
    if (!rec) return std::unexpected(DiscError::short_read());
    pos += rec->record_length;
    // Following these two would lead back into directories already being walked.
    if (rec->name == "." || rec->name == "..") continue;
    std::string path = parent.empty() ? rec->name : parent + "/" + rec->name;
    if (!rec->is_dir) {
      entries.push_back(DiscFileEntry{std::move(path), rec->lba, rec->size});
      continue;
    }
    // An empty directory reads nothing, so only extents that hold records can form a loop.
    if (rec->size != 0 && !walk.visited.insert(rec->lba).second)
      return std::unexpected(DiscError::short_read());
    // The root is walked at depth 0, so 64 levels below it are accepted and the 65th is refused
    // before recursing.
    if (walk.depth + 1 > ISO_MAX_DEPTH) return std::unexpected(DiscError::short_read());
    ++walk.depth;
    auto sub = iso_walk_dir(track, rec->lba, rec->size, path, entries, walk);
    --walk.depth;
    if (!sub) return sub;
  }
  return {};
}

std::expected<std::vector<DiscFileEntry>, DiscError> iso_read_tree(const DiscTrack& track) {
  const auto pvd = disc_read_sectors(track, VOLUME_DESCRIPTOR_LBA, 1, track.user_data_offset);
  if (!pvd || (*pvd)[0] != 1 ||
      std::string_view(reinterpret_cast<const char*>(pvd->data()) + 1, 5) != "CD001")
    return std::unexpected(DiscError::no_volume_descriptor());
  const auto root = iso_dir_record(*pvd, ROOT_RECORD_OFFSET);
  if (!root) return std::unexpected(DiscError::no_volume_descriptor());
  std::vector<DiscFileEntry> entries;
  IsoWalk walk;
  // The walk registers only the subdirectories it meets, so the root's extent must be entered here
  // for a link back to it to be caught.
  if (root->size != 0) walk.visited.insert(root->lba);
  auto walked = iso_walk_dir(track, root->lba, root->size, "", entries, walk);
  if (!walked) return std::unexpected(walked.error());
  // disc_open lets the later of two equal normalised paths win, so this order decides which entry
  // survives.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DiscFileEntry& a, const DiscFileEntry& b) {
                     if (a.path != b.path) return a.path < b.path;
                     if (a.lba != b.lba) return a.lba < b.lba;
                     return a.size < b.size;
                   });
  return entries;
}

}  // namespace gw::disc
