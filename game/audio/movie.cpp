// game/audio/movie.cpp: the movie player and the movie requests. The request queue and the mask
// of courses whose first-load movie was decided live for the process: a soft relaunch must not
// play a course's movie a second time.
#include "audio/movie.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "services/settings.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

struct MovieQueue {
  std::mutex lock;
  std::vector<std::uint8_t> movies;
};

MovieQueue& movie_queue() {
  static MovieQueue queue;
  return queue;
}

std::atomic<bool>& movie_pending_flag() {
  static std::atomic<bool> pending = false;
  return pending;
}

struct IntroMoviesSeen {
  std::mutex lock;
  std::uint64_t mask = 0;
};

IntroMoviesSeen& intro_movies_seen() {
  static IntroMoviesSeen seen;
  return seen;
}

}  // namespace

void movie_request(std::uint8_t movie) {
  MovieQueue& q = movie_queue();
  {
    std::lock_guard lock{q.lock};
    q.movies.push_back(movie);
  }
  movie_pending_store(true);
}

std::vector<std::uint8_t> movie_queue_take() {
  MovieQueue& q = movie_queue();
  std::lock_guard lock{q.lock};
  return std::exchange(q.movies, {});
}

bool movie_pending() { return movie_pending_flag().load(std::memory_order_relaxed); }

void movie_pending_store(bool pending) {
  movie_pending_flag().store(pending, std::memory_order_relaxed);
}

namespace {

// World and slot are signed bytes in the course table: 0x80 and up is a course the save has no
// place for.
bool has_save_place(const sim::CourseRow& row) { return row.world < 0x80 && row.slot < 0x80; }

}  // namespace

IntroDue movie_intro_due_in(std::uint64_t& seen, const sim::CourseRow& row, const IntroInputs& in) {
  if (in.tool_run || !has_save_place(row)) return {};
  const std::uint64_t bit = std::uint64_t{1} << (row.id % 64);
  if ((seen & bit) != 0) return {};
  // Not reached yet: asked again at the course's next load.
  if (!in.slot_open) return {};
  seen |= bit;
  const std::uint8_t movie = row.course_byte_9;
  return {!in.skip && (movie & 0x80) == 0, movie};
}

IntroDue movie_intro_due(const sim::CourseRow& row) {
  // The save is asked only about a course it has a place for.
  if (args_tool_mode() || !has_save_place(row)) return {};
  IntroInputs in;
  IntroMoviesSeen& seen = intro_movies_seen();
  std::lock_guard lock{seen.lock};
  in.slot_open = sim::save_store_row_slot_open(row);
  const auto& values = settings_get().values;
  const auto skip = values.find("skip_intro_movies");
  in.skip = skip != values.end() && settings_parse_bool(skip->second).value_or(false);
  return movie_intro_due_in(seen.mask, row, in);
}

void movie_plugin(engine::App&) {}

}  // namespace gw::game
