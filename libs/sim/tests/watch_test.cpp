// libs/sim/tests/watch_test.cpp: the choice of a kart's watch byte and its resolution.
#include "sim/watch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/bytes.hpp"
#include "testkit/kart_record.hpp"

namespace gw::sim {
namespace watch_test {
namespace {

using actors_test::free_kart;
using actors_test::place;

// Returns a fixed text when nothing is thrown, so a call that should stop the tick but does not
// fails the string comparison. Other exception types pass through to the test runner.
std::string fault_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "(no fault)";
}

/// Points in world units / 32 at x = 32 * units of 1024 world units.
Point3 at_units(std::int32_t x, std::int32_t z = 0) { return {x * 32, 0, z * 32}; }

// Inputs of one choice. The defaults describe an ordinary race with no rival (0xFF), no challenge
// and every pickup slot shown. rival_found is separate from rival: a rival number can be set
// without a position for it. rival_point is in whole world units, whereas looks and challenges use
// the at_units scale.
struct Scene {
  std::uint16_t game_mode = 3;
  std::int16_t challenge = 0;
  std::uint8_t rival = 0xFF;
  bool rival_found = false;
  Point3 rival_point{};
  std::vector<Point3> looks;
  std::vector<Point3> challenges;
  std::vector<std::uint8_t> pickups = std::vector<std::uint8_t>(192, 1);
  std::int32_t tokens = 0;
  std::int32_t specials = 0;
  bool special_flag = false;
};

// The kart stands at the origin, so a point's own length is its distance. The result is read back
// from the kart, where camera_kart_watch leaves its choice.
std::uint8_t choose(const Scene& sc) {
  KartState k = free_kart();
  place(k, {0, 0, 0});
  kart_set_u8(k, WATCH_RIVAL, sc.rival);
  const WatchRace race{sc.game_mode, sc.challenge, sc.pickups, sc.tokens, sc.specials};
  const WatchContext ctx{sc.rival_found, sc.rival_point, sc.challenges, sc.special_flag};
  camera_kart_watch(k, race, sc.looks, ctx);
  return kart_u8(k, WATCH_BYTE);
}

// The watch byte holds a kart number as it is, 10 plus the index of a challenge object, 30 plus
// the index of a look point, 127 for the chicken or 0xFF for nothing. With two_looks the second
// point is the nearer, hence the repeated 31.
TEST(CameraKartWatch, ChoiceTable) {
  const std::vector<Point3> two_looks = {at_units(20), at_units(3)};
  const std::vector<Point3> many_looks(96, at_units(1));
  struct Case {
    const char* name;
    std::function<void(Scene&)> set;
    std::uint8_t want;
  };
  const Case cases[] = {
      {"chicken game: the chicken, whatever the rival",
       [&](Scene& s) {
         // A rival and look points are both on offer here, to show that this mode overrides the
         // two of them.
         s.game_mode = 20;
         s.rival = 3;
         s.looks = two_looks;
       },
       127},
      {"game mode 1 keeps a rival over look points",
       [&](Scene& s) {
         s.game_mode = 1;
         s.rival = 3;
         s.looks = two_looks;
       },
       3},
      {"game mode 1 without a rival: nearest look point",
       [&](Scene& s) {
         s.game_mode = 1;
         s.looks = two_looks;
       },
       31},
      {"game modes 7 and 2 keep the rival byte",
       [&](Scene& s) {
         // The rival is still 0xFF, so the near look points must not fill the gap as they do in
         // game mode 1.
         s.game_mode = 7;
         s.looks = two_looks;
       },
       0xFF},
      {"game mode 2",
       [&](Scene& s) {
         s.game_mode = 2;
         s.rival = 4;
         s.looks = two_looks;
       },
       4},
      {"a look point wins over a rival outside a challenge",
       [&](Scene& s) {
         s.rival = 3;
         s.looks = two_looks;
       },
       31},
      {"96 look points: the rival stays",
       [&](Scene& s) {
         // All 96 points are only one unit away, so their distance cannot be why they lose; a list
         // of this length is passed over.
         s.rival = 3;
         s.looks = many_looks;
       },
       3},
      {"96 look points, no rival", [&](Scene& s) { s.looks = many_looks; }, 0xFF},
      {"no look points: the rival stays", [&](Scene& s) { s.rival = 5; }, 5},
      {"equal look points: the lower index",
       [&](Scene& s) {
         // Points 1 and 2 are both 4 units off, along x and along z. The first one found is kept,
         // which gives 30 + 1.
         s.looks = {at_units(9), at_units(4), at_units(0, 4)};
       },
       31},
      {"challenge, no rival: nearest shown object at any distance",
       [&](Scene& s) {
         // Object 1 at 4000 beats object 0 at 5000, and both beat a look point only 3 units away:
         // in a challenge the look points are not weighed against shown objects.
         s.challenge = 1;
         s.tokens = 2;
         s.challenges = {at_units(5000), at_units(4000)};
         s.looks = two_looks;
       },
       11},
      {"challenge: an object hidden does not count",
       [&](Scene& s) {
         s.challenge = 1;
         s.tokens = 2;
         s.challenges = {at_units(50), at_units(40)};
         // Object i has its pickup slot at 48 + i, so this hides object 1. It is the nearer one,
         // and the choice falls back to object 0.
         s.pickups[49] = 0;
       },
       10},
      {"challenge with a nearer rival: the rival stays",
       [&](Scene& s) {
         s.challenge = 1;
         s.tokens = 1;
         s.rival = 2;
         s.rival_found = true;
         // Three units of 1024 against an object at 4: the object is at 4096 world units once its
         // scale of 32 is undone, the rival at 3072.
         s.rival_point = {3 * 1024, 0, 0};
         s.challenges = {at_units(4)};
         s.looks = two_looks;
       },
       2},
      {"challenge: an object nearer than the rival replaces it",
       [&](Scene& s) {
         s.challenge = 1;
         s.tokens = 1;
         s.rival = 2;
         s.rival_found = true;
         // The rival is now at 5120 world units and the object still at 4096, so the object wins
         // with 10 + 0.
         s.rival_point = {5 * 1024, 0, 0};
         s.challenges = {at_units(4)};
       },
       10},
      {"challenge: specials count only with the flag",
       [&](Scene& s) {
         // Specials come after the tokens in the list, so object 1 is the special one. Without the
         // flag it is skipped despite being nearest, and object 2 at 20 beats object 0 at 30.
         s.challenge = 1;
         s.tokens = 1;
         s.specials = 1;
         s.challenges = {at_units(30), at_units(1), at_units(20)};
       },
       12},
      {"challenge: specials with the flag",
       [&](Scene& s) {
         s.challenge = 1;
         s.tokens = 1;
         s.specials = 1;
         s.special_flag = true;
         s.challenges = {at_units(30), at_units(1), at_units(20)};
       },
       11},
      {"challenge with nothing shown falls back to the look points",
       [&](Scene& s) {
         // tokens is 1 while the list is empty: the list's own length limits the search, and with
         // no candidate the look points get their turn.
         s.challenge = 1;
         s.tokens = 1;
         s.challenges = {};
         s.looks = two_looks;
       },
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh defaults, because its setter changes only what differs.
    Scene sc;
    c.set(sc);
    EXPECT_EQ(choose(sc), c.want);
  }
}

TEST(CameraKartWatch, APickupSlotPastTheListStopsTheTick) {
  Scene sc;
  sc.challenge = 1;
  sc.tokens = 1;
  sc.challenges = {at_units(1)};
  // The first object reads slot 48, one past the end of a 48-entry list. The tick must stop there
  // instead of treating the object as hidden.
  sc.pickups.resize(48);
  EXPECT_EQ(fault_text([&] { choose(sc); }),
            "index out of bounds: the len is 48 but the index is 48");
}

TEST(ResolveWatch, Targets) {
  const testkit::Bytes player =
      testkit::posed_kart_record({1, 2, 3}, 0, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
  testkit::Bytes kart2 = testkit::posed_kart_record({7, 8, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Offset 386 holds the first of the four anchor values compared below.
  testkit::put_le16(kart2, 386, 5);
  const std::vector<KartState> karts = {kart_from_record(player), kart_from_record(player),
                                        kart_from_record(kart2)};
  const std::vector<Point3> looks = {{1, 1, 1}, {2, 2, 2}};
  const std::vector<Point3> challenges = {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}};

  // 0xFF yields a default Watched, not a fault, so a kart with nothing to watch is a normal case.
  EXPECT_EQ(resolve_watch(0xFF, karts, looks, challenges), Watched{});
  const Watched p = resolve_watch(0, karts, looks, challenges);
  EXPECT_EQ(p.kind, Watched::Kind::Kart);
  EXPECT_EQ(p.position, (Point3{1, 2, 3}));
  const Watched k2 = resolve_watch(2, karts, looks, challenges);
  EXPECT_EQ(k2.kind, Watched::Kind::Kart);
  EXPECT_EQ(k2.position, (Point3{7, 8, 9}));
  EXPECT_EQ(k2.matrix, (std::array<std::int16_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(k2.anchor, (std::array<std::int16_t, 4>{5, 0, 0, 0}));
  const Watched c = resolve_watch(12, karts, looks, challenges);
  EXPECT_EQ(c.kind, Watched::Kind::Point);
  EXPECT_EQ(c.point, (Point3{12, 0, 0}));
  const Watched l = resolve_watch(31, karts, looks, challenges);
  EXPECT_EQ(l.kind, Watched::Kind::Point);
  EXPECT_EQ(l.point, (Point3{2, 2, 2}));
}

TEST(ResolveWatch, StopsOnTargetsItCannotResolve) {
  const std::vector<KartState> karts(3);
  const std::vector<Point3> looks(5);
  const std::vector<Point3> challenges(3);
  struct Case {
    std::uint8_t v;
    const char* text;
  };
  // The byte is read as signed: 200 becomes -56 and 128 becomes -128, and both are reported as
  // missing karts. 3, 13 and 35 are each the first index past their list (3 karts, 3 objects from
  // 10, 5 look points from 30), while 9 and 126 are the last values before the next range.
  const Case cases[] = {
      {127,
       "camera: unreachable in scope: watch target 0x7F: the session resolves the chicken "
       "(Watched::World)"},
      {3, "camera: unreachable in scope: watch target kart 3 not in the race"},
      {9, "camera: unreachable in scope: watch target kart 9 not in the race"},
      {200, "camera: unreachable in scope: watch target kart -56 not in the race"},
      {128, "camera: unreachable in scope: watch target kart -128 not in the race"},
      {13, "camera: unreachable in scope: watch target 13: no such challenge object"},
      {35, "camera: unreachable in scope: watch target 35 past the look points"},
      {126, "camera: unreachable in scope: watch target 126 past the look points"},
  };
  for (const Case& c : cases) {
    // Widened to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int{c.v});
    EXPECT_EQ(fault_text([&] { resolve_watch(c.v, karts, looks, challenges); }), c.text);
  }
}

}  // namespace
}  // namespace watch_test
}  // namespace gw::sim
