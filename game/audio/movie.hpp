// game/audio/movie.hpp: the movie player, and the requests that reach it from any screen: the
// queue of movie numbers asked for, the flag the other screens hold back on while a movie is asked
// for or playing, and the rule that plays a course's own movie on its first load.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/app/app.hpp"
#include "sim/course.hpp"

namespace gw::game {

/// Appends `movie` to the process's movie queue and sets the pending flag. Any thread.
void movie_request(std::uint8_t movie);
/// Moves the whole queue out, oldest first (the player's per-frame step).
std::vector<std::uint8_t> movie_queue_take();

/// True from a request until the player has ended or dropped the last queued movie.
bool movie_pending();
void movie_pending_store(bool pending);

struct IntroDue {
  bool due = false;
  /// The row's movie byte, unchanged (0 when the course is not considered).
  std::uint8_t movie = 0;
  bool operator==(const IntroDue&) const = default;
};

/// What the first-load rule asks of the rest of the program.
struct IntroInputs {
  bool tool_run = false;
  /// The save holds the row's slot as reached.
  bool slot_open = false;
  /// The setting skip_intro_movies.
  bool skip = false;
};

/// The first-load rule on the mask `seen` (bit n: course id n decided): nothing in a tool run or
/// for a course without a place in the save (world or slot 0x80 and up); a course is decided once
/// the save has reached it, and its movie is due then unless the setting skips it or the movie
/// byte has bit 7 set.
IntroDue movie_intro_due_in(std::uint64_t& seen, const sim::CourseRow& row, const IntroInputs& in);
/// The rule on the process's mask, which nothing clears (not even a soft relaunch).
IntroDue movie_intro_due(const sim::CourseRow& row);

/// MoviePlugin: the movie queue's set-up function and the player's systems; they come with the
/// movies, until then it adds nothing.
void movie_plugin(engine::App& app);

}  // namespace gw::game
