// testkit/disc.cpp: lays out a synthetic ISO 9660 disc in raw sectors and writes it as .bin/.cue.
#include "testkit/disc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "base/files.hpp"

namespace gw::testkit {
namespace {

// Turns a tree of folders, files and stream files into an ISO 9660 image made of raw sectors.
// DiscBuilder gathers the tree, and build() goes over it in passes: it sizes the folders, assigns
// sectors to folders and then to files, stamps a head on every sector, and finally writes
// descriptors, folder records and contents. Sectors must be assigned before any record is written,
// since records name the place and size of their targets. The result also lists where each entry
// and its folder record ended up. Wrong use prints a message and aborts.
constexpr std::uint32_t PVD_LBA = 16;
constexpr std::uint32_t FIRST_DIR_LBA = 18;
constexpr std::size_t ROOT_RECORD_AT = 156;

[[noreturn]] void misuse(const std::string& what) {
  fmt::print(stderr, "DiscBuilder: {}\n", what);
  std::abort();
}

// One decimal digit per nibble, so 59 becomes 0x59; the value must be below 100.
std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// Rounds up: one byte more than a full sector takes two sectors, and zero bytes take none.
std::uint32_t sectors_for(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + SECTOR_DATA - 1) / SECTOR_DATA);
}

// Empty pieces are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts, which
// dir_node takes as the root.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// ISO 9660 stores such numbers in both byte orders, little-endian first: 0x01020304 becomes 04 03
// 02 01 01 02 03 04.
void put_both32(Bytes& out, std::size_t at, std::uint32_t v) {
  put_le32(out, at, v);
  put_be32(out, at + 4, v);
}

void put_both16(Bytes& out, std::size_t at, std::uint16_t v) {
  put_le16(out, at, v);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}

// 33 fixed bytes plus the name, rounded up to an even length: a one-byte name gives 34, a
// seven-byte name 40.
std::size_t record_length(std::size_t name_len) {
  const std::size_t len = 33 + name_len;
  return len + (len % 2);
}

// Writes one directory record at `at` of `out`.
void put_record(Bytes& out, std::size_t at, const Bytes& name, std::uint32_t lba,
                std::uint32_t size, bool is_dir) {
  const std::size_t len = record_length(name.size());
  out[at] = static_cast<std::uint8_t>(len);
  put_both32(out, at + 2, lba);
  put_both32(out, at + 10, size);
  // Recording date: 1999-01-01 00:00:00, GMT offset 0.
  out[at + 18] = 99;
  out[at + 19] = 1;
  out[at + 20] = 1;
  out[at + 25] = is_dir ? 0x02 : 0x00;
  // The volume sequence number: the disc is the first and only one of its set.
  put_both16(out, at + 28, 1);
  out[at + 32] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 33));
}

// Sync, header (address and mode) and, on Mode 2, the subheader twice.
void put_sector_head(Bytes& bin, std::uint32_t lba, SectorMode mode, Subheader sub) {
  const std::size_t at = std::size_t{lba} * RAW_SECTOR;
  bin[at] = 0x00;
  std::fill_n(bin.begin() + static_cast<std::ptrdiff_t>(at + 1), 10, 0xFF);
  bin[at + 11] = 0x00;
  // Sector addresses count the 150 sectors (two seconds) ahead of sector 0. Sector 16 becomes 166,
  // which is minute 0, second 2, frame 16.
  const std::uint32_t addr = lba + 150;
  bin[at + 12] = bcd(addr / 4500);
  bin[at + 13] = bcd(addr / 75 % 60);
  bin[at + 14] = bcd(addr % 75);
  bin[at + 15] = mode == SectorMode::Mode1 ? 1 : 2;
  // Mode 1 has no subheader, so its user data starts at byte 16; the two 4-byte copies below move
  // it to 24 on Mode 2.
  if (mode == SectorMode::Mode1) return;
  for (std::size_t k = 0; k < 2; ++k) {
    bin[at + 16 + 4 * k] = sub.file;
    bin[at + 17 + 4 * k] = sub.channel;
    bin[at + 18 + 4 * k] = sub.submode;
    bin[at + 19 + 4 * k] = sub.coding;
  }
}

// Writes `data` as the user data of consecutive data sectors from `lba`; the last is marked as
// the end of the record and file.
void put_data_sectors(Bytes& bin, std::uint32_t lba, SectorMode mode, const Bytes& data) {
  // Empty data gives a count of zero, so nothing is written and no sector is marked as the last.
  const std::uint32_t count = sectors_for(data.size());
  const std::size_t offset = mode == SectorMode::Mode1 ? 16 : 24;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    // Replaces the plain head that build() stamped earlier, so that the last sector can carry its
    // end marks.
    put_sector_head(
        bin, lba + i, mode,
        Subheader{0, 0,
                  static_cast<std::uint8_t>(SUBMODE_DATA | (last ? SUBMODE_EOR | SUBMODE_EOF : 0)),
                  0});
    const std::size_t from = std::size_t{i} * SECTOR_DATA;
    // The last piece may be shorter than a sector; the rest keeps the zeros the image was created
    // with.
    const std::size_t n = std::min(SECTOR_DATA, data.size() - from);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n,
                bin.begin() + static_cast<std::ptrdiff_t>((lba + i) * RAW_SECTOR + offset));
  }
}

}  // namespace

std::size_t BuiltDisc::user_data_offset() const { return mode == SectorMode::Mode1 ? 16 : 24; }

const PlacedEntry& BuiltDisc::entry(std::string_view path) const {
  for (const auto& e : entries)
    if (e.path == path) return e;
  // misuse() never returns, so no value is needed here.
  misuse(fmt::format("no entry {}", path));
}

DiscBuilder::DiscBuilder(SectorMode mode) : mode_(mode) { root_.is_dir = true; }

// Walks down from the root and creates each folder that is missing, so files can be added without
// calling add_dir first. An empty path returns the root.
DiscBuilder::Node& DiscBuilder::dir_node(std::string_view path) {
  Node* node = &root_;
  for (const auto& part : split_path(path)) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const Node& n) { return n.name == part; });
    if (it == node->children.end()) {
      Node dir;
      dir.name = part;
      dir.is_dir = true;
      node->children.push_back(std::move(dir));
      node = &node->children.back();
    } else {
      if (!it->is_dir) misuse(fmt::format("{} is a file", part));
      node = &*it;
    }
  }
  return *node;
}

void DiscBuilder::add_leaf(std::string_view path, Node leaf) {
  auto parts = split_path(path);
  if (parts.empty()) misuse("empty path");
  std::string name = parts.back();
  // Recorded file names carry a version: "A.TXT" becomes "A.TXT;1", while a name that has one is
  // kept. This precedes the duplicate check, so both spellings count as the same file.
  if (name.find(';') == std::string::npos) name += ";1";
  parts.pop_back();
  std::string folder;
  for (const auto& p : parts) folder += p + "/";
  Node& dir = dir_node(folder);
  for (const auto& n : dir.children)
    if (n.name == name) misuse(fmt::format("{} added twice", path));
  leaf.name = std::move(name);
  dir.children.push_back(std::move(leaf));
}

void DiscBuilder::add_file(std::string_view path, Bytes data) {
  Node leaf;
  leaf.data = std::move(data);
  add_leaf(path, std::move(leaf));
}

void DiscBuilder::add_dir(std::string_view path) { dir_node(path); }

void DiscBuilder::add_stream(std::string_view path, std::vector<StreamSector> sectors) {
  // Each stream sector brings its own subheader, for which a Mode 1 sector has no room.
  if (mode_ != SectorMode::Mode2Form1) misuse("stream files need a Mode 2 disc");
  for (const auto& s : sectors)
    if (s.payload.size() > FORM2_DATA) misuse("stream sector payload over 2324 bytes");
  Node leaf;
  leaf.is_stream = true;
  leaf.stream = std::move(sectors);
  add_leaf(path, std::move(leaf));
}

BuiltDisc DiscBuilder::build() const {
  struct DirInfo {
    const Node* node;
    const DirInfo* parent_info;
    std::string path;
    std::vector<const Node*> sorted;
    std::size_t bytes = 0;  // laid out, records never crossing a sector boundary
    std::uint32_t lba = 0;
  };
  // Folders breadth first, each with its children in recorded-name order.
  std::deque<DirInfo> dirs;
  // The loop below appends to this list while holding a reference into it, and each folder keeps a
  // pointer to its parent's element. A deque leaves both valid on push_back; a vector could move
  // the elements.
  dirs.push_back(DirInfo{&root_, nullptr, "", {}, 0, 0});
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    DirInfo& d = dirs[i];
    for (const auto& c : d.node->children) d.sorted.push_back(&c);
    std::sort(d.sorted.begin(), d.sorted.end(),
              [](const Node* a, const Node* b) { return a->name < b->name; });
    // Leaves room for the folder's records for itself and its parent, 34 bytes each.
    std::size_t pos = 2 * record_length(1);
    for (const Node* c : d.sorted) {
      const std::size_t len = record_length(c->name.size());
      // A record that would cross a sector boundary starts the next sector instead. With 2048-byte
      // sectors, a 40-byte record due at 2030 goes to 2048. The writing pass below repeats this
      // rule and must match it, or the records won't fit the size reserved here.
      if (pos % SECTOR_DATA + len > SECTOR_DATA) pos = (pos / SECTOR_DATA + 1) * SECTOR_DATA;
      pos += len;
      if (c->is_dir)
        dirs.push_back(DirInfo{c, &d, d.path.empty() ? c->name : d.path + "/" + c->name, {}, 0, 0});
    }
    d.bytes = pos;
  }
  std::unordered_map<const Node*, std::uint32_t> lba_of;
  std::unordered_map<const Node*, std::uint32_t> size_of;
  std::uint32_t next = FIRST_DIR_LBA;
  for (auto& d : dirs) {
    d.lba = next;
    lba_of[d.node] = next;
    // A folder's recorded size is in whole sectors, unlike a file's, which is its exact byte
    // count.
    size_of[d.node] = sectors_for(d.bytes) * static_cast<std::uint32_t>(SECTOR_DATA);
    next += sectors_for(d.bytes);
  }
  for (const auto& d : dirs) {
    for (const Node* c : d.sorted) {
      if (c->is_dir) continue;
      lba_of[c] = next;
      if (c->is_stream) {
        // Counts SECTOR_DATA bytes per sector, even where a payload is longer, so the recorded
        // size still gives the right number of sectors.
        size_of[c] = static_cast<std::uint32_t>(c->stream.size() * SECTOR_DATA);
        next += static_cast<std::uint32_t>(c->stream.size());
      } else {
        size_of[c] = static_cast<std::uint32_t>(c->data.size());
        // An empty file takes no sector, so it shares its start with whatever is placed next.
        next += sectors_for(c->data.size());
      }
    }
  }
  const std::uint32_t total = next + padding_;

  BuiltDisc out;
  out.mode = mode_;
  out.bin.assign(std::size_t{total} * RAW_SECTOR, 0);
  // System area, padding and any sector not written below: empty data sectors.
  for (std::uint32_t lba = 0; lba < total; ++lba)
    put_sector_head(out.bin, lba, mode_, Subheader{0, 0, SUBMODE_DATA, 0});

  Bytes pvd(SECTOR_DATA, 0);
  pvd[0] = 1;
  std::copy_n("CD001", 5, pvd.begin() + 1);
  pvd[6] = 1;
  // Text fields in the descriptor are filled with spaces, not zeros; the volume name then
  // overwrites the start of its field.
  std::fill_n(pvd.begin() + 8, 32, ' ');
  std::fill_n(pvd.begin() + 40, 32, ' ');
  const std::string volume = "GWTEST";
  std::copy(volume.begin(), volume.end(), pvd.begin() + 40);
  // The volume's size in sectors; the three fields after it are the set size, the sequence number
  // and the logical block size.
  put_both32(pvd, 80, total);
  put_both16(pvd, 120, 1);
  put_both16(pvd, 124, 1);
  put_both16(pvd, 128, static_cast<std::uint16_t>(SECTOR_DATA));
  // The descriptor holds its own copy of the root's record, from which a reader finds the rest of
  // the tree. The root's name is a single zero byte.
  put_record(pvd, ROOT_RECORD_AT, Bytes{0}, dirs[0].lba, size_of[&root_], true);
  pvd[881] = 1;
  put_data_sectors(out.bin, PVD_LBA, mode_, pvd);
  Bytes terminator(SECTOR_DATA, 0);
  // Type 255 ends the descriptor list. It takes sector 17, which is why folders start at 18.
  terminator[0] = 255;
  std::copy_n("CD001", 5, terminator.begin() + 1);
  terminator[6] = 1;
  put_data_sectors(out.bin, PVD_LBA + 1, mode_, terminator);

  out.entries.push_back(PlacedEntry{"", true, dirs[0].lba, size_of[&root_],
                                    out.data_offset(PVD_LBA) + ROOT_RECORD_AT});
  for (const auto& d : dirs) {
    Bytes data(size_of[d.node], 0);
    // The root has no parent and names itself instead, as ISO 9660 requires.
    const std::uint32_t parent_lba = d.parent_info ? d.parent_info->lba : d.lba;
    const std::uint32_t parent_size = size_of[d.parent_info ? d.parent_info->node : d.node];
    // The one-byte names 0 and 1 stand for the folder itself and its parent, and must be the first
    // two records.
    put_record(data, 0, Bytes{0}, d.lba, size_of[d.node], true);
    put_record(data, record_length(1), Bytes{1}, parent_lba, parent_size, true);
    std::size_t pos = 2 * record_length(1);
    for (const Node* c : d.sorted) {
      const std::size_t len = record_length(c->name.size());
      if (pos % SECTOR_DATA + len > SECTOR_DATA) pos = (pos / SECTOR_DATA + 1) * SECTOR_DATA;
      put_record(data, pos, Bytes(c->name.begin(), c->name.end()), lba_of[c], size_of[c],
                 c->is_dir);
      // The position in the raw image. It is worked out from the record's own sector, because
      // sector heads and trailing bytes separate the pieces of a folder that spans several
      // sectors.
      const std::size_t record_at =
          out.data_offset(d.lba + static_cast<std::uint32_t>(pos / SECTOR_DATA)) +
          pos % SECTOR_DATA;
      out.entries.push_back(PlacedEntry{d.path.empty() ? c->name : d.path + "/" + c->name,
                                        c->is_dir, lba_of[c], size_of[c], record_at});
      pos += len;
      if (c->is_dir) continue;
      if (c->is_stream) {
        for (std::size_t s = 0; s < c->stream.size(); ++s) {
          const std::uint32_t lba = lba_of[c] + static_cast<std::uint32_t>(s);
          const auto& sector = c->stream[s];
          // Written directly because put_data_sectors would cut the payload into SECTOR_DATA
          // pieces and replace the subheader. The fixed offset of 24 holds since streams exist
          // only on Mode 2 discs.
          put_sector_head(out.bin, lba, mode_, sector.subheader);
          std::copy(sector.payload.begin(), sector.payload.end(),
                    out.bin.begin() + static_cast<std::ptrdiff_t>(lba * RAW_SECTOR + 24));
        }
      } else {
        put_data_sectors(out.bin, lba_of[c], mode_, c->data);
      }
    }
    // The folder goes out only now, once the loop has filled in all its records.
    put_data_sectors(out.bin, d.lba, mode_, data);
  }
  return out;
}

std::string cue_sheet(std::string_view bin_name, SectorMode mode) {
  // The track type has to agree with the mode byte in the sector heads; both come from the same
  // SectorMode.
  return fmt::format("FILE \"{}\" BINARY\n  TRACK 01 {}\n    INDEX 01 00:00:00\n", bin_name,
                     mode == SectorMode::Mode1 ? "MODE1/2352" : "MODE2/2352");
}

std::filesystem::path write_disc(const std::filesystem::path& folder, std::string_view stem,
                                 const BuiltDisc& disc) {
  std::filesystem::create_directories(folder);
  const std::string bin_name = std::string(stem) + ".bin";
  const auto cue = folder / (std::string(stem) + ".cue");
  // The image is written before the cue sheet that names it, so a failure here leaves no new cue
  // sheet pointing at a missing image.
  if (!base::write_file_atomic(folder / bin_name, disc.bin, "bin.tmp"))
    misuse(fmt::format("cannot write {}", (folder / bin_name).string()));
  if (!base::write_file_atomic(cue, cue_sheet(bin_name, disc.mode), "cue.tmp"))
    misuse(fmt::format("cannot write {}", cue.string()));
  return cue;
}

}  // namespace gw::testkit
