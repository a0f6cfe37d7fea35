// libs/video/movie_stream.cpp: the STR reader, the FMV.BIN table and the fades.
#include "video/movie_stream.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace gw::video {
namespace {

// Turns a movie's raw sectors into items, reads movie table rows and computes fade levels.
// movie_read_items passes each sector it recognises to handle_audio or handle_video, which append
// to the stream's queue; the queue is emptied from the front before more is read, so items keep
// disc order. A frame collects in the stream until its last sector, another frame number or the
// end of the file hands its bytes on through finish. Table rows and fades need no stream.
MovieFrame finish(FrameInProgress&& f, std::uint32_t sector) {
  return MovieFrame{std::move(f.data), f.frame_number, sector, f.width, f.height};
}

void handle_audio(MovieStream& s, std::span<const std::uint8_t> sector) {
  const std::uint8_t file = sector[audio::XA_FILE_AT];
  const std::uint8_t channel = sector[audio::XA_CHANNEL_AT];
  // The first audio sector picks file and channel before its coding is checked, so it latches even
  // when that coding is refused. Sectors of other channels return undecoded, which keeps their
  // samples out of xa_history.
  if (!s.latch.latched) {
    s.latch = AudioLatch{true, file, channel};
  } else if (file != s.latch.file || channel != s.latch.channel) {
    return;
  }
  const auto coding = audio::xa_coding_from_byte(sector[audio::XA_CODING_AT]);
  if (!coding) return;
  s.decode_buffer.clear();
  audio::xa_decode_sector(s.xa_history, sector.subspan(audio::XA_DATA_AT), *coding,
                          s.decode_buffer);
  MovieAudio item;
  // At 18900 Hz the sound grows by 44100 / 18900 = 2.33, so 2016 frames become 4704 and three
  // times the input holds them without another allocation.
  item.frames.reserve(3 * s.decode_buffer.size());
  audio::xa_resample(s.decode_buffer, coding->sample_rate, item.frames);
  s.queue.push_back(std::move(item));
}

void handle_video(MovieStream& s, std::span<const std::uint8_t> sector, std::uint32_t pos) {
  const auto header = sector.subspan(VIDEO_HEADER_AT, 32);
  const std::uint16_t index = base::le_u16(header, 4);
  const std::uint16_t count = base::le_u16(header, 6);
  const std::uint32_t number = base::le_u32(header, 8);
  if (s.frame && s.frame->frame_number != number) {
    s.queue.push_back(finish(std::move(*s.frame), pos - 1));
    // A moved-from optional still holds a value; without the reset the next sector would join an
    // emptied frame.
    s.frame.reset();
  }
  if (!s.frame) {
    s.frame = FrameInProgress{std::vector<std::uint8_t>(std::size_t{count} * VIDEO_SECTOR_DATA, 0),
                              number, base::le_u16(header, 16), base::le_u16(header, 18)};
  }
  const std::size_t at = std::size_t{index} * VIDEO_SECTOR_DATA;
  // Drops a share beyond the buffer, whose size the frame's first sector fixed: with 10 sectors,
  // index 12 would end at byte 26208 of 20160.
  if (at + VIDEO_SECTOR_DATA <= s.frame->data.size()) {
    const auto share = sector.subspan(VIDEO_DATA_AT, VIDEO_SECTOR_DATA);
    std::copy(share.begin(), share.end(), s.frame->data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The highest index ends the frame even if earlier shares are absent; one that arrives later
  // opens a new frame under the same number.
  if (static_cast<std::uint16_t>(index + 1) == count) {
    s.queue.push_back(finish(std::move(*s.frame), pos));
    s.frame.reset();
  }
}

}  // namespace

std::optional<MovieStream> movie_stream_open(const disc::DiscImage& disc, std::string_view path) {
  const auto entry = disc::disc_lookup(disc, path);
  if (!entry) return std::nullopt;
  MovieStream s;
  s.first_sector = entry->lba;
  // Widened to 64 bits so that rounding up cannot overflow: 2049 bytes give (2049 + 2047) / 2048 =
  // 2 sectors.
  const std::uint64_t size = static_cast<std::uint32_t>(entry->size);
  s.sector_count =
      static_cast<std::uint32_t>((size + disc::USER_DATA_SIZE - 1) / disc::USER_DATA_SIZE);
  return s;
}

MovieItem movie_read_items(MovieStream& s, const disc::DiscImage& disc) {
  for (;;) {
    if (!s.queue.empty()) {
      MovieItem item = std::move(s.queue.front());
      s.queue.pop_front();
      return item;
    }
    if (s.sectors_read >= s.sector_count) {
      // A frame still open at the end is returned first, and the next call reports the end.
      // sector_count is at least 1 here, since only a sector can open a frame.
      if (s.frame) {
        MovieFrame last = finish(std::move(*s.frame), s.sector_count - 1);
        s.frame.reset();
        return last;
      }
      return MovieEndOfStream{};
    }
    std::uint32_t n = std::min(s.sector_count - s.sectors_read, MOVIE_SECTORS_PER_READ);
    s.sector_buffer.clear();
    const auto read =
        disc::disc_read_raw_sectors(disc, s.first_sector + s.sectors_read, n, s.sector_buffer);
    if (!read) {
      // The batch fails as a whole when any sector does: the sectors before the failure are read
      // one by one, so that frames they complete are still shown before the error.
      std::uint32_t good = 0;
      while (good + 1 < n && disc::disc_read_raw_sectors(disc, s.first_sector + s.sectors_read + good,
                                                         1, s.sector_buffer))
        ++good;
      if (good == 0) return MovieReadError{read.error()};
      n = good;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto sector =
          std::span<const std::uint8_t>(s.sector_buffer)
              .subspan(std::size_t{i} * disc::RAW_SECTOR_SIZE, disc::RAW_SECTOR_SIZE);
      if (sector[audio::XA_SUBMODE_AT] & audio::XA_SUBMODE_AUDIO) {
        handle_audio(s, sector);
      } else if (base::le_u16(sector, VIDEO_HEADER_AT) == VIDEO_MAGIC &&
                 base::le_u16(sector, VIDEO_HEADER_AT + 2) == VIDEO_TYPE) {
        handle_video(s, sector, s.sectors_read + i);
      }
    }
    // Advanced after the loop, because handle_video gets its position as sectors_read + i.
    s.sectors_read += n;
  }
}

std::optional<MovieEntry> movie_list_entry(std::span<const std::uint8_t> fmv, std::size_t i) {
  const std::size_t addr_at = FMV_ADDRESSES_AT + 4 * i;
  if (fmv.size() < addr_at + 4) return std::nullopt;
  // Unsigned wrap turns an address below FMV_BASE into a huge offset for the next check to refuse:
  // 0 becomes 0x7FF1C228.
  const std::uint32_t offset = base::le_u32(fmv, addr_at) - FMV_BASE;
  if (offset >= fmv.size()) return std::nullopt;
  const auto rest = fmv.subspan(offset);
  const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (nul == rest.end()) return std::nullopt;
  const std::size_t count_at = FMV_FRAME_COUNTS_AT + 2 * i;
  if (fmv.size() < count_at + 2) return std::nullopt;
  MovieEntry e;
  e.name = base::utf8_lossy(rest.first(static_cast<std::size_t>(nul - rest.begin())));
  e.path = e.name;
  std::replace(e.path.begin(), e.path.end(), '\\', '/');
  e.path = base::ascii_upper(e.path) + ".STR";
  const auto frames = static_cast<std::int16_t>(base::le_u16(fmv, count_at));
  e.frames = frames > 0 ? static_cast<std::uint32_t>(frames) : 0;
  return e;
}

std::vector<std::optional<MovieEntry>> movie_list_collect(std::span<const std::uint8_t> fmv,
                                                          std::size_t first, std::size_t last) {
  std::vector<std::optional<MovieEntry>> rows;
  for (std::size_t i = first; i < last; ++i) rows.push_back(movie_list_entry(fmv, i));
  return rows;
}

std::vector<std::optional<MovieEntry>> movie_table_from_fmv(std::span<const std::uint8_t> fmv) {
  auto rows = movie_list_collect(fmv, 0, FMV_MOVIES);
  while (!rows.empty() && !rows.back()) rows.pop_back();
  return rows;
}

FadeLevels movie_fade_step(MovieFade& fade, std::uint32_t frame, bool skip) {
  const std::uint32_t t = fade.frames;
  FadeLevels out;
  if (fade.fade_out_step != 0) {
    // c runs from 1 to 11, taking the sound from 102 to 9 and the picture from 6 to 0; reaching 12
    // sets done.
    const std::uint32_t c = fade.fade_out_step;
    out.sound = static_cast<std::uint8_t>((12 - c) * 112 / 12);
    out.picture = static_cast<std::uint8_t>((88 - 8 * c) / 12);
    fade.fade_out_step = c + 1;
    if (fade.fade_out_step == 12 || frame >= t) fade.done = true;
    return out;
  }
  if (frame <= 16) {
    out.sound = static_cast<std::uint8_t>(7 * frame);
    out.picture = 8;
  } else if (std::uint64_t{frame} + 16 < t) {
    out.sound = 112;
    out.picture = 8;
  } else {
    // At r = 16 this gives 112 and 8, so it joins the plateau without a jump; frames past the end
    // count as r = 0.
    const std::uint32_t r = frame > t ? 0 : t - frame;
    out.sound = static_cast<std::uint8_t>(std::min<std::uint32_t>(7 * r, 112));
    out.picture = static_cast<std::uint8_t>(std::min<std::uint32_t>(r / 2, 8));
  }
  if (skip) {
    const std::uint32_t threshold = fade.movie_number >= 28 && fade.movie_number <= 30 ? 75 : 0;
    // The current step keeps its levels and the fade-out shows from the next call. A skip in the
    // last 16 frames changes nothing, as the closing fade is already running.
    if (frame > threshold && std::uint64_t{frame} + 16 < t) {
      fade.fade_out_step = 1;
      out.started = true;
    }
  }
  if (frame >= t) fade.done = true;
  return out;
}

}  // namespace gw::video
