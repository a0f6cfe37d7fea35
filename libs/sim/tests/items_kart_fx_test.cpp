// libs/sim/tests/items_kart_fx_test.cpp: a kart's per-tick particles: which emitters run, how
// many random bytes each takes, and what they throw.
#include <gtest/gtest.h>

#include <functional>

#include "base/fault.hpp"
#include "sim/items/kart_fx.hpp"
#include "sim/particles.hpp"
#include "testkit/exe.hpp"
#include "testkit/move_tables.hpp"

namespace gw::sim::items {
namespace items_kart_fx_test {
namespace {

// The random cursor is an address in the built executable image, so the tests count drawn bytes as
// its distance from RANDOM_FIRST. RANDOM_END bounds the search in cursor_where.
constexpr std::uint32_t RANDOM_FIRST = 0x8001F94C;
constexpr std::uint32_t RANDOM_END = 0x80020F1C;

const ExeText& exe() {
  // Built on the first call and shared by later ones. The special tables go into the builder
  // before build() turns it into an image.
  static const ExeText t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    testkit::put_special_tables(b);
    return exe_text_from_psx(b.build()).value();
  }();
  return t;
}

std::uint8_t byte_at(std::uint32_t a) { return exe_u8(exe(), a); }

std::uint32_t cursor_where(const std::function<bool(std::uint32_t)>& ok) {
  // The search stops 16 bytes short of the end so a test can still read the bytes after the match.
  // Without a match it records a failure and returns RANDOM_FIRST, so the caller carries on with a
  // readable address.
  for (std::uint32_t a = RANDOM_FIRST; a + 16 < RANDOM_END; ++a) {
    if (ok(a)) return a;
  }
  ADD_FAILURE() << "no such cursor";
  return RANDOM_FIRST;
}

void put8(std::vector<std::uint8_t>& r, std::uint32_t off, std::uint8_t v) { r.at(off) = v; }
void put16(std::vector<std::uint8_t>& r, std::uint32_t off, std::int32_t v) {
  // Stores the low 16 bits, low byte first, so -5 becomes FB FF. An offset outside the record
  // makes at() throw.
  r.at(off) = static_cast<std::uint8_t>(v);
  r.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& r, std::uint32_t off, std::int32_t v) {
  for (std::uint32_t b = 0; b < 4; ++b) r.at(off + b) = static_cast<std::uint8_t>(v >> (8 * b));
}

// A quiet kart at the origin: no switch set, every guard free, no emitter, normal scale.
std::vector<std::uint8_t> quiet_kart() {
  std::vector<std::uint8_t> r(RECORD_SIZE, 0);
  for (const std::uint32_t off : {1189u, 1254u, 1255u, 1262u}) put8(r, off, 255);
  put16(r, 1090, 4096);
  put16(r, 366, 1);  // the spark test fails
  // Entries are 2 bytes and rows 6 bytes long, so a step of 8 walks the diagonal: 428, 436, 444.
  // This leaves two identity matrices, with 4096 as one.
  for (std::uint32_t i = 0; i < 3; ++i) {
    put16(r, 396 + 8 * i, 4096);
    put16(r, 428 + 8 * i, 4096);
  }
  return r;
}

struct Fixture {
  RaceContext race;
  std::vector<Point3> views{{0, 0, 0}};
  std::array<std::int32_t, 3> colour{1, 2, 3};
  Fixture() {
    race.rand_cursor = RANDOM_FIRST;
    // thrown() dereferences fx_state, so it has to exist before a test asks for its particles.
    race.fx_state.emplace();
  }
  void run(const std::vector<std::uint8_t>& r, std::uint8_t smoke = 0, std::uint32_t n = 2) {
    kart_fx_tick(r, race, exe(), views, smoke, n, colour);
  }
  std::vector<Particle> thrown() const {
    std::vector<Particle> out;
    // A slot with life 0 counts as empty. The rest keep their slot order, which the tests rely on
    // when they index p[0] and p[1].
    for (const Particle& p : race.fx_state->particles) {
      if (p.life != 0) out.push_back(p);
    }
    return out;
  }
};

TEST(KartFx, FarKartDrawsNothing) {
  auto r = quiet_kart();
  put8(r, 1220, 1);  // body smoke would draw seven bytes
  // The one view sits at the origin, so 640000 units along x puts the kart out of range. The smoke
  // switched on above must then leave the cursor alone, as it must further down when there are no
  // views.
  put32(r, 0, 32 * 20000);
  Fixture f;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST);
  EXPECT_TRUE(f.thrown().empty());
  f.views.clear();
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST);
}

TEST(KartFx, Faults) {
  Fixture f;
  f.views.resize(3);
  try {
    f.run(quiet_kart());
    FAIL() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "range end index 3 out of range for slice of length 2");
  }
  Fixture g;
  const std::vector<std::uint8_t> short_record(100, 0);
  try {
    // The record ends long before the 16-bit scale at 1090, and the fault names that field's high
    // byte.
    g.run(short_record);
    FAIL() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "index out of bounds: the len is 100 but the index is 1091");
  }
}

TEST(KartFx, BodySmokeTakesSevenBytes) {
  auto r = quiet_kart();
  put8(r, 1220, 1);
  Fixture f;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + 7);
  const auto p = f.thrown();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 17);
  EXPECT_EQ(p[0].width, 4096 / 32);
  EXPECT_EQ(p[0].life, 32);
}

TEST(KartFx, DustPartWithoutDustEndsTheKartsTick) {
  auto r = quiet_kart();
  put8(r, 1248, 1);
  put8(r, 369, 1);
  put16(r, 1158, 100);
  put8(r, 1220, 1);  // body smoke would follow
  put16(r, 54, 64);  // part 0 radius
  {
    Fixture f;
    f.run(r);
    // The dust attempt spends one byte, finds no dust flag on the part and stops the tick, so body
    // smoke never takes its seven. With the flag set below, dust takes 2 bytes and smoke 7.
    EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + 1);
    EXPECT_TRUE(f.thrown().empty());
  }
  put8(r, 58, 1);  // part 0 gives dust
  Fixture f;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + 2 + 7);
  const auto p = f.thrown();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].kind, 2);
  EXPECT_EQ(p[0].width, 64);
  EXPECT_EQ(p[1].kind, 17);
}

TEST(KartFx, PuffKinds) {
  struct Case {
    std::uint8_t look;
    std::size_t particles;
    std::uint32_t bytes;
    std::uint8_t kind;
  };
  // Look 7 throws nothing yet still moves the cursor by 2, which shifts the draws that come after
  // it.
  const Case cases[] = {{7, 0, 2, 0}, {1, 1, 8, 11}, {15, 1, 8, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.look});
    auto r = quiet_kart();
    put32(r, 1024, 1000);
    put8(r, 1267, c.look);
    Fixture f;
    f.run(r);
    EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + c.bytes);
    const auto p = f.thrown();
    ASSERT_EQ(p.size(), c.particles);
    if (c.particles == 0) continue;
    EXPECT_EQ(p[0].kind, c.kind);
    EXPECT_EQ(p[0].fall, -3);
    if (c.kind == 20) {
      // Surface record 4's parameter bytes.
      EXPECT_EQ(p[0].colour, (std::array<std::uint8_t, 3>{160, 150, 130}));
    }
  }
}

TEST(KartFx, SplashUsesItsHeight) {
  auto r = quiet_kart();
  put8(r, 1224, 1);
  put32(r, 920, -777);
  Fixture f;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + 2 + 3);  // velocity, offsets, size
  const auto p = f.thrown();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 15);
  EXPECT_EQ(p[0].pos[1], -777);
  EXPECT_EQ(p[0].colour, (std::array<std::uint8_t, 3>{0, 128, 128}));
}

TEST(KartFx, PartSparksNeedAFlaggedPart) {
  auto r = quiet_kart();
  put8(r, 368, 2);
  put8(r, 1189, 0);
  put8(r, 1194, 1);
  {
    Fixture f;
    f.run(r);
    EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST);
  }
  // Parts are 44 bytes apart, so this is part 1's copy of the flag byte at 58. Bit 0x01 of that
  // byte gives dust, bit 0x40 sparks.
  put8(r, 58 + 44, 0x40);  // part 1 gives sparks
  Fixture f;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, RANDOM_FIRST + 5);
  const auto p = f.thrown();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 10);
  EXPECT_EQ(p[0].life, 12);
}

TEST(KartFx, EmitterOfTypeFourSetsTheColourScratch) {
  auto r = quiet_kart();
  put8(r, 370, 1);
  put8(r, 302, 4);
  put8(r, 303, 0x01);  // straight along x
  put32(r, 284, 111);
  // With a count of 1 in byte 370, a first random byte below 8 picks the emitter; the next test
  // covers 8 and above.
  const std::uint32_t at = cursor_where([](std::uint32_t a) { return byte_at(a) < 8; });
  Fixture f;
  f.race.rand_cursor = at;
  f.run(r);
  // The division truncates toward zero, so signed bytes -1, 0 and 1 give no spin and no fourth
  // byte is drawn.
  const bool spins = static_cast<std::int8_t>(byte_at(at + 1)) / 2 != 0;
  EXPECT_EQ(f.race.rand_cursor, at + 3 + (spins ? 1 : 0));
  EXPECT_EQ(f.colour, (std::array<std::int32_t, 3>{192, 128, 64}));
  const auto p = f.thrown();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 10);
  EXPECT_EQ(p[0].pos[0], 111);
  EXPECT_EQ(p[0].vel[0], -256);
  // The random byte scales the base width of 32 up to just under half as much again. For example
  // 200 gives 100 | 256 = 356, and 32 * 356 >> 8 = 44; the range is 32 to 47.
  EXPECT_EQ(p[0].width, (32 * ((byte_at(at + 2) >> 1) | 256)) >> 8);
}

TEST(KartFx, EmitterPastTheCountSkipsOneByte) {
  auto r = quiet_kart();
  put8(r, 370, 1);
  const std::uint32_t at = cursor_where([](std::uint32_t a) { return byte_at(a) >= 8; });
  Fixture f;
  f.race.rand_cursor = at;
  f.run(r);
  EXPECT_EQ(f.race.rand_cursor, at + 1);
  EXPECT_TRUE(f.thrown().empty());
}

TEST(KartFx, SparkGoesToTheSparkRing) {
  auto r = quiet_kart();
  put8(r, 1248, 1);
  put16(r, 366, 0);
  put8(r, 369, 1);  // gate 1158 is 0: no dust
  put32(r, 0, 1000);
  Fixture f;
  f.run(r);
  // The first spark fills slot 0 and leaves the index on the next slot. Spark fields are raw
  // bytes, so the values are put together low byte first.
  const auto& s = f.race.fx_state->sparks[0];
  EXPECT_EQ(f.race.fx_state->spark_index, 1);
  EXPECT_EQ(s[0] | (s[1] << 8), 1000);
  // The first random byte is taken as signed and doubled: 0xFF would be stored as -2, or FE FF FF
  // FF.
  EXPECT_EQ(static_cast<std::int8_t>(byte_at(RANDOM_FIRST)) * 2,
            static_cast<std::int32_t>(s[12] | (s[13] << 8) | (s[14] << 16) | (s[15] << 24)));
  EXPECT_EQ(s[24], 0x18);
  EXPECT_EQ(s[27], 0x7F);
}

TEST(KartFx, SmallHelpers) {
  auto r = quiet_kart();
  put16(r, 54 + 44 * 2, 100);
  // The size is the part's radius times scale over 4096: 100 * 2048 / 4096 = 50.
  EXPECT_EQ(kart_fx_part_size(r, 2, 2048), 50);
  put16(r, 428 + 2, -5);
  const Matrix3 m = kart_fx_matrix(r);
  EXPECT_EQ(m[0][0], 4096);
  EXPECT_EQ(m[0][1], -5);
  RaceContext race;
  race.rand_cursor = RANDOM_FIRST;
  // The arguments are a start and an exclusive end counted from the cursor, so 2 and 5 give three
  // bytes. Peeking must not move the cursor.
  const auto b = kart_fx_peek_bytes(race, exe(), 2, 5);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], byte_at(RANDOM_FIRST + 2));
  EXPECT_EQ(race.rand_cursor, RANDOM_FIRST);
}

}  // namespace
}  // namespace items_kart_fx_test
}  // namespace gw::sim::items
