// testkit/disc.hpp: builds a synthetic disc image: files and folders laid out as ISO 9660 in raw
// 2352-byte sectors (Mode 2 Form 1 or Mode 1), Form 2 stream files with chosen subheaders, and
// the .bin + .cue pair. The image bytes stay available so tests can damage them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

inline constexpr std::size_t RAW_SECTOR = 2352;
inline constexpr std::size_t SECTOR_DATA = 2048;
/// Bytes after the subheader of a Form 2 sector (the last 4 are the optional EDC).
inline constexpr std::size_t FORM2_DATA = 2324;

enum class SectorMode {
  /// User data at 24, after sync, header and an 8-byte subheader.
  Mode2Form1,
  /// User data at 16, after sync and header.
  Mode1,
};

/// The CD-ROM XA subheader (written twice in each Mode 2 sector).
struct Subheader {
  std::uint8_t file = 0;
  std::uint8_t channel = 0;
  std::uint8_t submode = 0;
  std::uint8_t coding = 0;
};

inline constexpr std::uint8_t SUBMODE_EOR = 0x01;
inline constexpr std::uint8_t SUBMODE_VIDEO = 0x02;
inline constexpr std::uint8_t SUBMODE_AUDIO = 0x04;
inline constexpr std::uint8_t SUBMODE_DATA = 0x08;
inline constexpr std::uint8_t SUBMODE_REALTIME = 0x40;
inline constexpr std::uint8_t SUBMODE_FORM2 = 0x20;
inline constexpr std::uint8_t SUBMODE_EOF = 0x80;

/// One sector of a stream file: its subheader and the bytes written after it (at most 2324;
/// shorter payloads are zero-filled).
struct StreamSector {
  Subheader subheader;
  Bytes payload;
};

/// Where the builder put a file or folder.
struct PlacedEntry {
  /// As recorded: "COURSES/DOCK.RAW;1" for a file, "COURSES" for a folder, "" for the root.
  std::string path;
  bool is_dir = false;
  std::uint32_t lba = 0;
  std::uint32_t size = 0;
  /// Byte offset in the image of the entry's directory record (for the root: the record in the
  /// primary volume descriptor).
  std::size_t record_offset = 0;
};

/// A built image: the raw track bytes and the layout.
struct BuiltDisc {
  Bytes bin;
  SectorMode mode = SectorMode::Mode2Form1;
  std::vector<PlacedEntry> entries;

  std::uint32_t sector_count() const { return static_cast<std::uint32_t>(bin.size() / RAW_SECTOR); }
  /// 24 or 16.
  std::size_t user_data_offset() const;
  /// Byte offset in the image of the user data of sector `lba`.
  std::size_t data_offset(std::uint32_t lba) const { return lba * RAW_SECTOR + user_data_offset(); }
  /// The entry with this recorded path; aborts when there is none.
  const PlacedEntry& entry(std::string_view path) const;
};

class DiscBuilder {
 public:
  explicit DiscBuilder(SectorMode mode = SectorMode::Mode2Form1);

  /// A file at "DIR/SUB/NAME.EXT"; ";1" is appended unless the name carries a version. Parent
  /// folders are created as needed. Aborts on a second file of the same recorded path.
  void add_file(std::string_view path, Bytes data);
  /// An empty folder (folders of files are created by add_file anyway).
  void add_dir(std::string_view path);
  /// A file of raw Mode 2 sectors (Form 2 streams, interleaved audio and video), recorded with
  /// size sectors × 2048. Only on Mode 2 discs.
  void add_stream(std::string_view path, std::vector<StreamSector> sectors);
  /// Zero sectors appended after the last file.
  void add_padding_sectors(std::uint32_t count) { padding_ = count; }

  BuiltDisc build() const;

 private:
  struct Node {
    std::string name;  // recorded name (files with version)
    bool is_dir = false;
    Bytes data;
    std::vector<StreamSector> stream;
    bool is_stream = false;
    std::vector<Node> children;
  };
  Node& dir_node(std::string_view path);
  void add_leaf(std::string_view path, Node leaf);

  SectorMode mode_;
  Node root_;
  std::uint32_t padding_ = 0;
};

/// Writes `<stem>.bin` and `<stem>.cue` into `folder` (created when missing) and returns the
/// cue sheet's path.
std::filesystem::path write_disc(const std::filesystem::path& folder, std::string_view stem,
                                 const BuiltDisc& disc);

/// The cue sheet text for a single data track file.
std::string cue_sheet(std::string_view bin_name, SectorMode mode);

}  // namespace gw::testkit
