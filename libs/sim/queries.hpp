// libs/sim/queries.hpp: what the front end asks a running session between ticks: the karts with
// their record bytes, the player's phase of the race, and the standings by place.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sim/exe.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"

namespace gw::sim {

/// One kart of a view: its slot (0 the player, 1 + i kart entry i) and its record bytes.
struct SessionViewItem {
  std::uint64_t slot = 0;
  std::span<const std::uint8_t> record;
};

/// A borrowed view of a session's karts; it must not outlive the session.
struct SessionView {
  bool has_player = true;
  std::uint64_t player_slot = 0;
  std::uint16_t player_key = 0;  // stats_index << 8 | character
  /// The player's kart (when present), then the kart of every entry.
  std::span<const KartState> karts;
  std::uint8_t slot_base = 0;

  std::size_t size() const { return karts.size(); }
  SessionViewItem item(std::size_t i) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SessionViewItem;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const SessionView* view, std::size_t i) : view_(view), i_(i) {}
    SessionViewItem operator*() const { return view_->item(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const SessionView* view_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
};

struct RacePhaseIntro {
  std::uint32_t countdown = 0;
  bool operator==(const RacePhaseIntro&) const = default;
};
struct RacePhaseStartGame {
  std::uint32_t countdown = 0;
  std::uint16_t button = 0;
  std::uint16_t boost = 0;
  bool operator==(const RacePhaseStartGame&) const = default;
};
struct RacePhaseRacing {
  std::uint8_t lap = 0;
  std::uint8_t laps = 0;
  bool operator==(const RacePhaseRacing&) const = default;
};
struct RacePhaseFinished {
  std::uint8_t place = 0;
  bool operator==(const RacePhaseFinished&) const = default;
};

/// The player's phase of the race; the variant index is the phase's tag (0 Intro, 1 StartGame,
/// 2 Racing, 3 Finished).
using RacePhase =
    std::variant<RacePhaseIntro, RacePhaseStartGame, RacePhaseRacing, RacePhaseFinished>;

/// `Intro { countdown: 90 }`, `StartGame { countdown: 40, button: 16, boost: 0 }`,
/// `Racing { lap: 2, laps: 3 }`, `Finished { place: 1 }`.
std::string debug(const RacePhase& phase);

/// Where the start buttons are kept: one u16 per `start_button` & 3.
inline constexpr std::uint32_t START_BUTTONS_ADDR = 0x800B077C;

/// One kart of the standings.
struct StandingEntry {
  std::vector<std::int32_t> lap_times;  // the first min(laps, 10)
  std::uint64_t slot = 0;
  std::int32_t race_time = 0;
  std::int32_t best_lap = 0;  // below 1: none
  std::uint32_t kart_word = 0;
  bool finished = false;
  std::uint8_t place = 0;
  std::uint16_t model_key = 0;
  bool operator==(const StandingEntry&) const = default;
};

SessionView session_view(const SimSession& session);

RacePhase session_race_phase(const SimSession& session);

/// The phase from the race context and the player's state; reading the start button outside
/// the executable text is the address fault of the tick.
RacePhase session_race_phase_of(const RaceContext& race, const KartState& player,
                                const ExeText& exe);

/// The player, then every kart entry, ordered by place (stable).
std::vector<StandingEntry> session_standings(const SimSession& session);

}  // namespace gw::sim
