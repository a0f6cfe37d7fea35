// Tests of the STR reader, the FMV.BIN table and the fade levels.
#include "video/movie_stream.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "testkit/disc.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/xa.hpp"
#include "video/mdec.hpp"

namespace gw::video {
namespace {

using testkit::Bytes;
using testkit::StreamSector;

// A disc written to a temporary folder and opened again.
struct OpenDisc {
  // Members are destroyed in reverse order, so the image goes before the folder it was opened
  // from; keep dir first.
  testkit::TempDir dir;
  disc::DiscImage image;
};

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed open
// the caller still gets an object, with a default image.
std::unique_ptr<OpenDisc> open_disc(const testkit::BuiltDisc& built) {
  auto d = std::make_unique<OpenDisc>();
  auto image = disc::disc_open(testkit::write_disc(d->dir.path(), "t", built).string());
  EXPECT_TRUE(image.has_value());
  if (image) d->image = std::move(*image);
  return d;
}

// The path must match the one read_all opens.
std::unique_ptr<OpenDisc> disc_with_stream(std::vector<StreamSector> sectors) {
  testkit::DiscBuilder b;
  b.add_stream("FMV/M.STR", std::move(sectors));
  return open_disc(b.build());
}

// Frame data of `sectors` × 2016 bytes where share k is filled with the byte k + 1.
Bytes shares(std::size_t sectors) {
  Bytes b(sectors * VIDEO_SECTOR_DATA);
  // Bytes 0..2015 become 1 and byte 2016 becomes 2. No share is filled with 0, so a share that
  // never arrived can be told from one that did.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i / 2016 + 1);
  return b;
}

// Collects items up to and including the first that is neither frame nor sound, so the last
// element shows whether the stream ended or failed. The guard stops a stream that would never
// finish.
std::vector<MovieItem> read_all(OpenDisc& d) {
  auto s = movie_stream_open(d.image, "FMV/M.STR");
  EXPECT_TRUE(s.has_value());
  std::vector<MovieItem> items;
  if (!s) return items;
  for (int guard = 0; guard < 10000; ++guard) {
    items.push_back(movie_read_items(*s, d.image));
    if (!std::holds_alternative<MovieFrame>(items.back()) &&
        !std::holds_alternative<MovieAudio>(items.back()))
      break;
  }
  return items;
}

TEST(MovieStreamOpen, SizesAndMissingFiles) {
  testkit::DiscBuilder b;
  b.add_file("FMV/EMPTY.STR", {});
  b.add_file("FMV/ODD.STR", Bytes(2049, 0));
  auto d = open_disc(b.build());
  EXPECT_FALSE(movie_stream_open(d->image, "FMV/NONE.STR").has_value());
  // The lookup has to accept backslashes, lower case and the version suffix for the same file.
  auto empty = movie_stream_open(d->image, "\\fmv\\empty.str;1");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->sector_count, 0u);
  EXPECT_TRUE(std::holds_alternative<MovieEndOfStream>(movie_read_items(*empty, d->image)));
  // Asking again after the end must give the end again.
  EXPECT_TRUE(std::holds_alternative<MovieEndOfStream>(movie_read_items(*empty, d->image)));
  const auto odd = movie_stream_open(d->image, "FMV/ODD.STR");
  ASSERT_TRUE(odd.has_value());
  // One byte over a full sector needs a second one: 2049 bytes round up to 2 sectors.
  EXPECT_EQ(odd->sector_count, 2u);
  EXPECT_EQ(odd->first_sector, disc::disc_lookup(d->image, "FMV/ODD.STR")->lba);
  EXPECT_EQ(odd->sectors_read, 0u);
}

TEST(MovieReadItems, AssemblesFrames) {
  const auto ten = testkit::str_video_sectors(shares(10), 7, 320, 240);
  ASSERT_EQ(ten.size(), 10u);
  const auto without = [&ten](std::size_t k) {
    auto v = ten;
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(k));
    return v;
  };
  auto swapped = ten;
  // Index 9 now arrives at position 8 and ends the frame without share 8. Index 8 then opens a
  // second frame numbered 7, which only the end of the file closes, at sector 9.
  std::swap(swapped[8], swapped[9]);
  auto index12 = ten;
  index12.insert(index12.begin() + 3, ten[3]);
  // The payload starts with the video header, whose bytes 4 and 5 hold the index. The extra
  // sector's share is dropped, but it still takes a position, so the frame ends at sector 10 and
  // not 9.
  testkit::put_le16(index12[3].payload, 4, 12);
  auto truncated = ten;
  // Sectors 0 to 5 remain, so the frame is closed by the end of the file at sector 5 with shares 6
  // to 9 still zero.
  truncated.resize(6);
  auto two_frames = ten;
  for (auto s : testkit::str_video_sectors(shares(2), 8, 320, 240)) two_frames.push_back(s);
  // Frame 8 then starts at position 9, which dates frame 7 to sector 8; its own second sector is
  // at position 10.
  two_frames.erase(two_frames.begin() + 9);  // frame 7 never gets its last sector

  struct Expected {
    std::uint32_t number, sector;
    // Shares that must be all zero because their sector was missing, late or cut off.
    std::vector<std::size_t> zero_shares;
  };
  const struct {
    const char* name;
    std::vector<StreamSector> sectors;
    std::vector<Expected> frames;
  } cases[] = {
      {"in order", ten, {{7, 9, {}}}},
      {"sector 4 missing", without(4), {{7, 8, {4}}}},
      {"9 before 8", swapped, {{7, 8, {8}}, {7, 9, {0, 1, 2, 3, 4, 5, 6, 7, 9}}}},
      {"an index of 12 is dropped", index12, {{7, 10, {}}}},
      {"the file ends inside a frame", truncated, {{7, 5, {6, 7, 8, 9}}}},
      {"another frame number ends a frame", two_frames, {{7, 8, {9}}, {8, 10, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = disc_with_stream(c.sectors);
    const auto items = read_all(*d);
    // One more than the frames, for the end of the stream.
    ASSERT_EQ(items.size(), c.frames.size() + 1);
    EXPECT_TRUE(std::holds_alternative<MovieEndOfStream>(items.back()));
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const auto* f = std::get_if<MovieFrame>(&items[i]);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frame_number, c.frames[i].number);
      EXPECT_EQ(f->sector, c.frames[i].sector);
      EXPECT_EQ(f->width, 320);
      EXPECT_EQ(f->height, 240);
      const std::size_t count = f->frame_number == 8 ? 2 : 10;
      ASSERT_EQ(f->data.size(), count * 2016);
      for (std::size_t k = 0; k < count; ++k) {
        const bool zero = std::find(c.frames[i].zero_shares.begin(), c.frames[i].zero_shares.end(),
                                    k) != c.frames[i].zero_shares.end();
        // Checking the first and last byte of each share catches a copy that is shifted or cut
        // short.
        EXPECT_EQ(f->data[k * 2016], zero ? 0 : k + 1) << k;
        EXPECT_EQ(f->data[k * 2016 + 2015], zero ? 0 : k + 1) << k;
      }
    }
  }
}

TEST(MovieReadItems, AudioLatchingRatesAndDiscOrder) {
  // 2016 frames at 37800 Hz resample to 2016 × 44100 / 37800 = 2352, and the same count at 18900
  // Hz to 4704.
  const auto tone = testkit::xa_tone(440, 37800, 2016);
  const testkit::XaFormat s37{37800, 4, true};
  const testkit::XaFormat s18{18900, 4, true};
  const auto audio = [&](testkit::XaFormat f, std::uint8_t file, std::uint8_t channel) {
    return testkit::xa_audio_sector(testkit::xa_encode(tone, f).front(), file, channel, f);
  };
  auto video = testkit::str_video_sectors(shares(2), 1, 16, 16);
  auto bad_rate = audio(s37, 1, 0);
  // Sets both rate bits, a coding the reader refuses, so this sector of the latched channel yields
  // no item.
  bad_rate.subheader.coding = static_cast<std::uint8_t>(bad_rate.subheader.coding | 3 << 2);
  const std::vector<StreamSector> sectors = {
      video[0],         audio(s37, 1, 0), video[1], audio(s18, 1, 0),
      audio(s37, 1, 1), audio(s37, 2, 0), bad_rate, testkit::xa_data_sector(Bytes(40, 7)),
      audio(s37, 1, 0)};
  auto d = disc_with_stream(sectors);
  const auto items = read_all(*d);
  // Three sounds, one picture and the end. Channel 1, file 2, the refused rate and the plain data
  // sector add nothing.
  ASSERT_EQ(items.size(), 5u);
  const auto* a = std::get_if<MovieAudio>(&items[0]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->frames.size(), 2352u);
  const auto* f = std::get_if<MovieFrame>(&items[1]);
  ASSERT_NE(f, nullptr);
  // Sound sectors count as positions too: the frame's two sectors are at 0 and 2, with sound at 1.
  EXPECT_EQ(f->sector, 2u);
  ASSERT_NE(std::get_if<MovieAudio>(&items[2]), nullptr);
  EXPECT_EQ(std::get<MovieAudio>(items[2]).frames.size(), 4704u);
  ASSERT_NE(std::get_if<MovieAudio>(&items[3]), nullptr);
  EXPECT_TRUE(std::holds_alternative<MovieEndOfStream>(items[4]));

  // The first audio sector latches channel 1; channel 0 is then passed over.
  auto d1 = disc_with_stream({audio(s37, 1, 1), audio(s37, 1, 0), audio(s37, 1, 1)});
  // Two sounds and the end.
  EXPECT_EQ(read_all(*d1).size(), 3u);
}

TEST(MovieReadItems, AReadErrorLeavesTheStreamWhereItWas) {
  testkit::DiscBuilder b;
  std::vector<StreamSector> sectors;
  // Four frames of five sectors fill positions 0 to 19, so frame 3 begins at 15, the last sector
  // of the first batch.
  for (std::uint32_t f = 0; f < 4; ++f)
    for (auto s : testkit::str_video_sectors(shares(5), f, 16, 16)) sectors.push_back(s);
  b.add_stream("FMV/M.STR", sectors);
  auto built = b.build();
  // The track ends inside the file's second batch.
  const auto& entry = built.entry("FMV/M.STR;1");
  // Keeps the file's sectors 0 to 17. The second batch asks for 16 to 19 and fails as a whole.
  built.bin.resize((entry.lba + 18) * testkit::RAW_SECTOR);
  auto d = open_disc(built);
  auto s = movie_stream_open(d->image, "FMV/M.STR");
  ASSERT_TRUE(s.has_value());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(std::holds_alternative<MovieFrame>(movie_read_items(*s, d->image)));
  // This one call takes sectors 16 and 17 singly, finds no finished frame, goes round again and
  // fails on sector 18.
  const MovieItem err = movie_read_items(*s, d->image);
  ASSERT_TRUE(std::holds_alternative<MovieReadError>(err));
  EXPECT_EQ(disc::display(std::get<MovieReadError>(err).error), "short read");
  // The two sectors before the end were read one by one: the stream stops at the missing one.
  EXPECT_EQ(s->sectors_read, 18u);
  // The error does not discard the frame being assembled, which holds its first three shares.
  ASSERT_TRUE(s->frame.has_value());
  EXPECT_EQ(s->frame->frame_number, 3u);
}

TEST(MovieReadItems, FramesCompleteBeforeADamagedEndAreShown) {
  testkit::DiscBuilder b;
  std::vector<StreamSector> sectors;
  for (std::uint32_t f = 0; f < 3; ++f)
    for (auto s : testkit::str_video_sectors(shares(6), f, 16, 16)) sectors.push_back(s);
  b.add_stream("FMV/M.STR", sectors);
  auto built = b.build();
  // 18 sectors, one batch of 16 and one of 2; the track ends one sector into the third frame,
  // so the first batch fails while the two frames before it are whole.
  const auto& entry = built.entry("FMV/M.STR;1");
  // Sectors 0 to 12 remain: frames 0 and 1 end at 5 and 11, and 12 opens frame 2.
  built.bin.resize((entry.lba + 13) * testkit::RAW_SECTOR);
  auto d = open_disc(built);
  const auto items = read_all(*d);
  // Two frames and the error. The started third frame is not returned, because only the end of the
  // file or another frame closes it early.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<MovieFrame>(items[0]).frame_number, 0u);
  EXPECT_EQ(std::get<MovieFrame>(items[1]).frame_number, 1u);
  ASSERT_TRUE(std::holds_alternative<MovieReadError>(items[2]));
}

TEST(MovieReadItems, TheTestGameMoviesDecode) {
  testkit::DiscBuilder b;
  for (auto& f : testkit::standard_movie_files()) b.add_stream(f.path, std::move(f.sectors));
  b.add_file("FMV/FMV.BIN", testkit::standard_fmv_bin());
  auto d = open_disc(b.build());
  const auto fmv = disc::disc_read_file(d->image, "FMV/FMV.BIN");
  ASSERT_TRUE(fmv.has_value());
  const auto table = movie_table_from_fmv(*fmv);
  // The table has 31 places; the last row is unreadable here and is dropped.
  ASSERT_EQ(table.size(), 30u);
  const MdecDecoder mdec = mdec_init();
  for (const std::size_t row : {std::size_t{3}, std::size_t{28}, std::size_t{29}}) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(table[row].has_value());
    auto s = movie_stream_open(d->image, table[row]->path);
    ASSERT_TRUE(s.has_value());
    std::uint32_t frames = 0;
    std::size_t sound = 0;
    std::vector<std::uint8_t> rgb;
    // Needs no guard: anything but a frame or sound leaves the loop, a read error through the
    // failed ASSERT.
    for (;;) {
      MovieItem item = movie_read_items(*s, d->image);
      if (auto* f = std::get_if<MovieFrame>(&item)) {
        ASSERT_TRUE(mdec_decode_frame(mdec, f->data, f->width, f->height, rgb).has_value());
        // The test movies number their frames from 1.
        EXPECT_EQ(f->frame_number, frames + 1);
        ++frames;
      } else if (auto* a = std::get_if<MovieAudio>(&item)) {
        sound += a->frames.size();
      } else {
        ASSERT_TRUE(std::holds_alternative<MovieEndOfStream>(item));
        break;
      }
    }
    // The table's frame count must agree with the frames the stream really delivers.
    EXPECT_EQ(frames, table[row]->frames);
    EXPECT_GT(sound, 0u);
  }
}

Bytes fmv_with(std::vector<std::optional<testkit::FmvRow>> rows) { return testkit::fmv_bin(rows); }

TEST(MovieTableFromFmv, RowsKeepTheirPlaces) {
  // Rows start as none; filling row 30 keeps the table at its full 31 places.
  std::vector<std::optional<testkit::FmvRow>> rows(31);
  rows[0] = testkit::FmvRow{"\\fmv\\intro", 300};
  rows[2] = testkit::FmvRow{"\\FMV\\Neg", -5};
  // 0xFF is not valid UTF-8, so it is read as U+FFFD, the bytes EF BF BD, which upper-casing
  // leaves alone.
  rows[30] = testkit::FmvRow{"\\FMV\\LAST\xFF", 12};
  const Bytes fmv = fmv_with(rows);
  const auto table = movie_table_from_fmv(fmv);
  ASSERT_EQ(table.size(), 31u);
  EXPECT_EQ(table[0], (MovieEntry{"\\fmv\\intro", "/FMV/INTRO.STR", 300}));
  EXPECT_FALSE(table[1].has_value());
  EXPECT_EQ(table[2], (MovieEntry{"\\FMV\\Neg", "/FMV/NEG.STR", 0}));
  EXPECT_EQ(table[30], (MovieEntry{"\\FMV\\LAST\xEF\xBF\xBD", "/FMV/LAST\xEF\xBF\xBD.STR", 12}));
  // An address below the base wraps to an offset past the file: that row alone is empty.
  Bytes low = fmv;
  // 0x800E0000 - 0x800E3DD8 wraps to 0xFFFFC228.
  testkit::put_le32(low, FMV_ADDRESSES_AT, 0x800E0000);
  const auto t2 = movie_table_from_fmv(low);
  ASSERT_EQ(t2.size(), 31u);
  EXPECT_FALSE(t2[0].has_value());
  EXPECT_EQ(t2[2], table[2]);
  // A name without a NUL before the end of the file.
  Bytes no_nul = fmv_with({testkit::FmvRow{"\\A", 1}});
  // Overwrites the NUL that closes the only name, so the search runs off the end of the file.
  no_nul.back() = 'X';
  EXPECT_TRUE(movie_table_from_fmv(no_nul).empty());
  EXPECT_TRUE(movie_table_from_fmv({}).empty());
  // A file too short for the frame counts leaves the rows out; the trailing ones are dropped.
  Bytes short_file(FMV_FRAME_COUNTS_AT + 4, 0);
  // The file has room for two counts. Row 2 has a valid address, but its count at 15768 would need
  // 15770 bytes and the file has 15768.
  testkit::put_le32(short_file, FMV_ADDRESSES_AT, FMV_BASE + 10);
  short_file[10] = 'A';
  short_file[11] = 0;
  testkit::put_le32(short_file, FMV_ADDRESSES_AT + 4, FMV_BASE + 10);
  testkit::put_le32(short_file, FMV_ADDRESSES_AT + 8, FMV_BASE + 10);
  const auto t3 = movie_table_from_fmv(short_file);
  ASSERT_EQ(t3.size(), 2u);
  EXPECT_EQ(t3[1], (MovieEntry{"A", "A.STR", 0}));
  // Collecting does not trim: row 1 is readable, rows 2 and 3 are none, and all three places
  // remain.
  EXPECT_EQ(movie_list_collect(short_file, 1, 4).size(), 3u);
  EXPECT_EQ(movie_list_entry(short_file, 0), t3[0]);
}

TEST(MovieFadeStep, LevelsOverAMovieOf300Frames) {
  MovieFade fade{300, 0, 5, false};
  for (std::uint32_t f = 0; f <= 300; ++f) {
    SCOPED_TRACE(f);
    const FadeLevels l = movie_fade_step(fade, f, false);
    // At frame 284 the distance to the end is 16, and 7 × 16 = 112 meets the plateau. At 299 one
    // frame is left: sound 7, picture 1 / 2 = 0.
    const std::uint32_t sound = f <= 16 ? 7 * f : f <= 284 ? 112 : 7 * (300 - f);
    const std::uint32_t picture = f <= 284 ? 8 : std::min<std::uint32_t>((300 - f) / 2, 8);
    EXPECT_EQ(l.sound, sound);
    EXPECT_EQ(l.picture, picture);
    EXPECT_FALSE(l.started);
    EXPECT_EQ(fade.done, f == 300);
  }
  MovieFade past{300, 0, 5, false};
  // Past the end the distance counts as 0 instead of wrapping, so both levels are 0.
  EXPECT_EQ(movie_fade_step(past, 310, false), (FadeLevels{0, 0, false}));
  EXPECT_TRUE(past.done);
}

TEST(MovieFadeStep, SkipsAndTheFadeOut) {
  // Movies 28 to 30 ignore a skip up to frame 75, and movie 5 only at frame 0. Frame 284 is
  // refused because 284 + 16 is not below 300.
  const struct {
    std::uint8_t movie;
    std::uint32_t frame;
    bool started;
  } cases[] = {{29, 10, false}, {29, 75, false}, {29, 76, true}, {29, 284, false},
               {28, 100, true}, {30, 76, true},  {5, 1, true},   {5, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.movie} << " at " << c.frame);
    MovieFade fade{300, 0, c.movie, false};
    const FadeLevels l = movie_fade_step(fade, c.frame, true);
    EXPECT_EQ(l.started, c.started);
    EXPECT_EQ(fade.fade_out_step, c.started ? 1u : 0u);
  }
  MovieFade fade{300, 0, 29, false};
  // The step that accepts the skip still shows full levels.
  EXPECT_EQ(movie_fade_step(fade, 100, true), (FadeLevels{8, 112, true}));
  // Rounded down from (12 - c) × 112 / 12 and (88 - 8c) / 12: c = 1 gives 102 and 6, c = 11 gives
  // 9 and 0.
  const std::uint8_t sound[] = {102, 93, 84, 74, 65, 56, 46, 37, 28, 18, 9};
  const std::uint8_t picture[] = {6, 6, 5, 4, 4, 3, 2, 2, 1, 0, 0};
  for (std::size_t c = 0; c < 11; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(fade.done);
    // The skip stays held, yet started is false: a running fade-out neither restarts nor reports
    // itself again.
    EXPECT_EQ(movie_fade_step(fade, 101 + static_cast<std::uint32_t>(c), true),
              (FadeLevels{picture[c], sound[c], false}));
  }
  // Set by the eleventh step, long before frame 300.
  EXPECT_TRUE(fade.done);
}

}  // namespace
}  // namespace gw::video
