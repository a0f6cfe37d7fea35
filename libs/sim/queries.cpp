// libs/sim/queries.cpp: the session's read-only queries.
#include "sim/queries.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace gw::sim {

namespace {

// The stats index sits above the low byte and the character in it, so stats index 2 with character
// 5 gives 0x0205.
std::uint16_t model_key(const KartState& k) {
  return static_cast<std::uint16_t>((k.stats_index << 8) | k.character);
}

StandingEntry standing_of(const KartState& k, std::uint64_t slot) {
  StandingEntry e;
  // lap_times has a fixed number of places, while laps may count past them; without the clamp the
  // copy below would read beyond its end.
  const std::size_t laps = std::min<std::size_t>(k.laps, k.lap_times.size());
  e.lap_times.assign(k.lap_times.begin(), k.lap_times.begin() + static_cast<std::ptrdiff_t>(laps));
  e.slot = slot;
  e.race_time = k.race_time;
  e.best_lap = k.best_lap;
  e.kart_word = k.kart_word;
  e.finished = k.finished != 0;
  e.place = k.place;
  e.model_key = model_key(k);
  return e;
}

}  // namespace

SessionViewItem SessionView::item(std::size_t i) const {
  if (has_player && i == 0) return {player_slot, karts[0].bytes};
  // Without a player the list begins at entry 0, whose slot is 1, hence the extra one. The caller
  // must keep i below size(), as nothing is checked here.
  return {std::uint64_t{slot_base} + (has_player ? i : i + 1), karts[i].bytes};
}

std::string debug(const RacePhase& phase) {
  struct Text {
    std::string operator()(const RacePhaseIntro& p) const {
      return fmt::format("Intro {{ countdown: {} }}", p.countdown);
    }
    std::string operator()(const RacePhaseStartGame& p) const {
      return fmt::format("StartGame {{ countdown: {}, button: {}, boost: {} }}", p.countdown,
                         p.button, p.boost);
    }
    std::string operator()(const RacePhaseRacing& p) const {
      return fmt::format("Racing {{ lap: {}, laps: {} }}", p.lap, p.laps);
    }
    std::string operator()(const RacePhaseFinished& p) const {
      return fmt::format("Finished {{ place: {} }}", p.place);
    }
  };
  // Text needs one overload for each alternative of RacePhase; a phase added without one does not
  // compile.
  return std::visit(Text{}, phase);
}

SessionView session_view(const SimSession& session) {
  SessionView v;
  v.has_player = true;
  v.player_slot = 0;
  v.player_key = model_key(session.player());
  // The span borrows the session's own list, so adding or removing karts there can leave the view
  // dangling.
  v.karts = session.karts;
  v.slot_base = 0;
  return v;
}

RacePhase session_race_phase(const SimSession& session) {
  return session_race_phase_of(session.race, session.player(), session.world.exe);
}

RacePhase session_race_phase_of(const RaceContext& race, const KartState& player,
                                const ExeText& exe) {
  const KartState& k = player;
  // Tested first, so a finished kart reports its place whatever the countdown holds.
  if (k.finished != 0) return RacePhaseFinished{k.place};
  const std::int32_t countdown = race.countdown;
  if (countdown <= 0) {
    const auto laps = static_cast<std::uint8_t>(race.laps);
    // laps counts completed laps, so the current one is one more. In a race of 3, one lap done
    // shows lap 2, and three done would show 4 but is held at 3.
    const auto lap = static_cast<std::uint8_t>(k.laps + 1);
    return RacePhaseRacing{std::min(lap, laps), laps};
  }
  if (countdown >= race.start_window) return RacePhaseIntro{static_cast<std::uint32_t>(countdown)};
  // The mask keeps the table index in 0..3; start_button 2 reads the two bytes at 0x800B0780, low
  // byte first.
  const std::uint32_t at =
      START_BUTTONS_ADDR +
      2u * (static_cast<std::uint32_t>(static_cast<std::uint8_t>(k.start_button)) & 3u);
  const auto button = static_cast<std::uint16_t>(exe_u8(exe, at) | (exe_u8(exe, at + 1) << 8));
  return RacePhaseStartGame{static_cast<std::uint32_t>(countdown), button, k.boost};
}

std::vector<StandingEntry> session_standings(const SimSession& session) {
  std::vector<StandingEntry> out;
  out.reserve(session.karts.size());
  for (std::size_t i = 0; i < session.karts.size(); ++i)
    out.push_back(standing_of(session.karts[i], i));
  // Karts that share a place keep their slot order, which a plain sort would not promise.
  std::stable_sort(out.begin(), out.end(), [](const StandingEntry& a, const StandingEntry& b) {
    return a.place < b.place;
  });
  return out;
}

}  // namespace gw::sim
