// libs/sim/tests/title_respawn_test.cpp: eliminated karts of the title course come back as new
// karts, on sessions started on the generated game disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "sim/fixed.hpp"
#include "sim/kart.hpp"
#include "sim/kart_update.hpp"
#include "sim/start.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/title.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::sim {
namespace title_respawn_test {
namespace {

const disc::DiscImage& game() { return game_test::game_disc(); }

// The three-kart title session.
SimSession title_session() {
  auto world = world_load(game(), testkit::TITLE_COURSE_ID);
  // ASSERT macros return from the function and so cannot stand in one that returns a value. The
  // error text after << is evaluated only when the check fails.
  EXPECT_TRUE(world.has_value()) << world.error().text;
  // The world loaded above serves just to find the row of the title course; the session itself is
  // started from the disc and that row's setup.
  auto s = session_start(game(), course_setup_for_row(world->course));
  EXPECT_TRUE(s.has_value()) << session_error_debug(s.error());
  return std::move(*s);
}

// The scene hangs on a shared pointer, so a const session still gives a scene that can be changed.
// A write through this reference is seen by other copies of the session's world.
TitleScene& scene_of(const SimSession& s) { return *s.world.scene_share; }

// The lambda returns by value, so the caller gets a copy of the list that does not follow later
// changes to the scene.
std::vector<std::uint8_t> characters_of(const SimSession& s) {
  return scene_of(s).kart_characters.with([](const auto& v) { return v; });
}

// The list is indexed by kart slot: entry 1 is the character that kart 1 counts as holding.
void set_characters(const SimSession& s, std::vector<std::uint8_t> list) {
  scene_of(s).kart_characters.with([&](auto& v) { v = std::move(list); });
}

std::optional<KartEntry> handoff_of(const SimSession& s) {
  return scene_of(s).kart_handoff.with([](const auto& e) { return e; });
}

// Every pickable character of the game but character 12, whose own vehicle (0) the title has:
// the draw past this list can only give character 12 with vehicle 0.
const std::vector<std::uint8_t> ALL_BUT_12 = {0, 1, 2, 4, 6, 8, 24};

// The sink captures `this`, so a Lines object must outlive the sinks it hands out and must not be
// moved while one is in use. The text is copied into a string because a string_view does not own
// its characters.
struct Lines {
  std::vector<std::string> lines;
  TitleDebugSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

TEST(TitleRespawn, AnEliminatedKartComesBackAsANewCharacter) {
  SimSession s = title_session();
  // The particle ring is read through this optional on the following lines, so the test has to
  // stop here if it is empty.
  ASSERT_TRUE(s.race.fx_state.has_value());
  set_characters(s, ALL_BUT_12);
  // This is a copy: the respawn below changes `kart` and leaves s.karts as it was, so the checks
  // look at `kart`.
  KartState kart = s.karts.at(1);
  ASSERT_EQ(kart.index, 1);
  // The cursor is saved before the call because the start variant comes from the byte at this
  // position, and the respawn moves the cursor on.
  const std::uint32_t cursor = s.race.rand_cursor;
  const std::uint32_t seed = s.rand_seed;
  const std::int32_t ring = s.race.fx_state->ring_index;
  Lines debug;

  title_respawn(kart, s.race, s, s.rand_seed, debug.sink());

  // The new kart: character 12 in slot 1, on the start variant the first byte chose.
  EXPECT_EQ(kart.index, 1);
  EXPECT_EQ(kart_u8(kart, 1202), 12);
  EXPECT_EQ(kart_u8(kart, 1201), 0);
  EXPECT_EQ(kart.mood & 1, 1);
  EXPECT_EQ(kart.finished, 0);
  // The divisor is the number of slots, not the number of start variants: with seven slots a byte
  // of 9 gives 9 % 7 = 2. The next line makes sure that the result is also a valid index into the
  // start pairs.
  const std::uint8_t variant = exe_byte_at(s.world.exe, cursor) % ALL_BUT_12.size();
  ASSERT_LT(variant, s.world.paths.kind1_pairs.size());
  // Start points are stored 32 times smaller than kart positions. Just x and z are compared here;
  // the height is left open.
  EXPECT_EQ(kart.pos[0], s.world.paths.kind1_pairs[variant][0][0] * 32);
  EXPECT_EQ(kart.pos[2], s.world.paths.kind1_pairs[variant][0][2] * 32);
  EXPECT_NE(s.rand_seed, seed);
  // The slot's character and the hand-off entry.
  std::vector<std::uint8_t> expected = ALL_BUT_12;
  // Slot 1 alone changes; the other entries must keep their characters.
  expected[1] = 12;
  EXPECT_EQ(characters_of(s), expected);
  const std::optional<KartEntry> e = handoff_of(s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->character, 12);
  EXPECT_EQ(e->vehicle, 0);
  EXPECT_EQ(kart.character, 12);
  EXPECT_EQ(e->character_path, testkit::title_character_model_path(12));
  EXPECT_EQ(e->vehicle_path, testkit::game_vehicle_model(0));
  EXPECT_EQ(e->anchor, testkit::title_model_part_position(12, 0));

  // The puff at the new position, turned by the last byte read.
  const std::int32_t next = ring + 1 >= static_cast<std::int32_t>(PARTICLE_SLOTS) ? 0 : ring + 1;
  EXPECT_EQ(s.race.fx_state->ring_index, next);
  const Particle& p = s.race.fx_state->particles.at(static_cast<std::size_t>(next));
  EXPECT_EQ(p.pos, kart.pos);
  EXPECT_EQ(p.kind, RESPAWN_PUFF_KIND);
  EXPECT_EQ(p.width, 384);
  EXPECT_EQ(p.height, 384);
  EXPECT_EQ(p.life, 32);
  EXPECT_EQ(p.colour, (std::array<std::uint8_t, 3>{128, 128, 128}));
  // The cursor already stands past the last byte read, hence the - 1. A byte of 200 gives an angle
  // of 3200, and the largest byte, 255, gives 4080.
  EXPECT_EQ(p.angle, exe_byte_at(s.world.exe, s.race.rand_cursor - 1) * 16);

  ASSERT_EQ(debug.lines.size(), 1u);
  EXPECT_EQ(debug.lines[0], fmt::format("title respawn: kart 1 -> character 12 vehicle 0 at "
                                        "[{}, {}, {}]",
                                        kart.pos[0], kart.pos[1], kart.pos[2]));
}

TEST(TitleRespawn, TheKartUpdateGoesOnWithTheRespawnedKart) {
  SimSession s = title_session();
  set_characters(s, ALL_BUT_12);
  s.race.countdown = 0;
  ASSERT_NE(s.race.course_flags & 8, 0);  // the title course eliminates
  std::vector<KartState> before = {s.player()};
  std::vector<KartState> after = {s.karts.at(2)};
  KartState kart = s.karts.at(1);
  // This much damage makes the update call the respawn hook once, and the new kart must start
  // again with 0.
  kart.damage = 125;
  TickFrame frame;
  int respawns = 0;
  // kart_update reaches the respawn through this hook. The lambda holds references to `s` and
  // `respawns`, so both must live as long as the frame is used.
  frame.title_respawn = [&](KartState& k) {
    ++respawns;
    title_respawn(k, s.race, s, s.rand_seed, {});
  };

  kart_update(kart, before, after, s.race, s, frame, 0, -1, s.rand_seed);

  EXPECT_EQ(respawns, 1);
  EXPECT_EQ(kart_u8(kart, 1202), 12);
  // The respawned kart must not leave the update marked as finished, or it would be out of the
  // race again.
  EXPECT_EQ(kart.finished, 0);
  EXPECT_EQ(kart.damage, 0);
  KartState loaded = kart;
  EXPECT_EQ(loaded, kart);
  const std::optional<KartEntry> e = handoff_of(s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->character, 12);
}

TEST(TitleRespawn, FailuresStopTheTickAndLeaveTheSceneAlone) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> characters;
    std::function<void(TitleScene&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Only character 1 is left to draw, and its model is gone.
      {"character without a model",
       {0, 2, 4, 6, 8, 12, 24},
       [](TitleScene& scene) { scene.character_models[1].reset(); },
       "loaded character"},
      {"vehicle without a model", ALL_BUT_12,
       [](TitleScene& scene) {
         // With every vehicle marked as missing, the result does not depend on which one is drawn.
         for (TitleVehicle& v : scene.vehicles) v.present = false;
       },
       "loaded vehicle"},
      {"every character taken", {0, 1, 2, 4, 6, 8, 12, 24}, {}, "no character can be picked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSession s = title_session();
    set_characters(s, c.characters);
    // An empty std::function throws when called, and the last case has no change to make.
    if (c.change) c.change(scene_of(s));
    KartState kart = s.karts.at(1);
    const KartState before = kart;
    try {
      title_respawn(kart, s.race, s, s.rand_seed, {});
      // ADD_FAILURE does not leave the test, so the checks after the catch still run for this
      // case.
      ADD_FAILURE() << "no fault";
    } catch (const base::TickFault& f) {
      EXPECT_EQ(f.text, c.text);
    }
    // Both the character and the vehicle must be found before anything is written: a failed
    // respawn may not leave a half-built kart, a changed slot or a hand-off entry.
    EXPECT_EQ(kart, before);
    EXPECT_EQ(characters_of(s), c.characters);
    EXPECT_FALSE(handoff_of(s).has_value());
  }
}

TEST(TitleRespawn, AnEmptySlotListIsTheDivisionFault) {
  SimSession s = title_session();
  try {
    // The start variant is a random byte modulo the slot count, so an empty list divides by zero.
    // The call goes straight to title_respawn_kart because title_respawn returns early on an empty
    // list.
    title_respawn_kart(scene_of(s), {}, 0, s.race, s, s.rand_seed, {});
    ADD_FAILURE() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, DIVISION_BY_ZERO_TEXT);
  }
}

TEST(TitleRespawn, NothingHappensOutsideTheSlotListOrOffTheTitleCourse) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> characters;
    std::uint8_t course;
  };
  const std::vector<Case> cases = {
      {"slot past the list", {0}, 30},
      {"empty list", {}, 30},
      {"another course", ALL_BUT_12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSession s = title_session();
    set_characters(s, c.characters);
    s.race.course = c.course;
    KartState kart = s.karts.at(1);
    const KartState before = kart;
    const std::uint32_t cursor = s.race.rand_cursor;
    const std::uint32_t seed = s.rand_seed;
    Lines debug;
    title_respawn(kart, s.race, s, s.rand_seed, debug.sink());
    EXPECT_EQ(kart, before);
    // A respawn that does nothing must not use up random bytes either, or later draws of the race
    // would come out differently.
    EXPECT_EQ(s.race.rand_cursor, cursor);
    EXPECT_EQ(s.rand_seed, seed);
    EXPECT_EQ(characters_of(s), c.characters);
    EXPECT_FALSE(handoff_of(s).has_value());
    EXPECT_TRUE(debug.lines.empty());
  }
}

TEST(TitleRespawn, TheProcessSinkFollowsTheEnvironment) {
  // The switch is read once per process; only its absence can be checked without setting it.
  if (std::getenv("GW_TITLE_DEBUG") != nullptr) GTEST_SKIP() << "GW_TITLE_DEBUG is set";
  // An empty sink converts to false; it is the same state that `{}` gives in the calls above.
  EXPECT_FALSE(static_cast<bool>(title_debug_sink()));
}

}  // namespace
}  // namespace title_respawn_test
}  // namespace gw::sim
