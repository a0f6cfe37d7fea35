// The item messages, the banner with its portraits, the gauge ring and the item groups, compared
// as primitive lists built from the text layout and the quad builder at the places each piece is
// drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/bytes.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"

namespace gw::game {
namespace hud_item_messages_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;

using assets::HudPrim;
using Prims = std::vector<HudPrim>;

// The tables are read at the first call and shared by reference from then on, so a test that needs
// changed tables has to work on a copy.
const assets::HudTables& hud() {
  static const assets::HudTables t = *assets::hud_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// A racing player's input with the gauge hidden (badge byte set) unless a case clears it.
ItemHudInput input_with(const testkit::HudKartBytes& bytes) {
  ItemHudInput in;
  in.record.assign(testkit::KART_RECORD_SIZE, 0);
  testkit::put_hud_kart_bytes(in.record, bytes);
  // Set after put_hud_kart_bytes, so the badge byte holds whatever that call writes. With the
  // gauge hidden, the expected lists need no ring.
  in.record[1273] = 1;
  in.race_mode = 1;
  // View 7 gives the flat gauge ring. A case that wants the ring drawn through the camera has to
  // change it.
  in.view = 7;
  in.slot_sizes = {16, 28};
  in.frame_counter = 5;
  return in;
}

// Lays the string out with the same text code the HUD uses, so the tests check which string,
// place, font and palette were chosen and not the glyph layout itself.
Prims text(std::string_view s, std::int32_t x, std::int32_t y, std::uint8_t font,
           std::uint8_t palette) {
  Prims out;
  assets::hud_push_sprites(out, assets::hud_text(hud(), s, x, y, 0, font, palette, 0x60));
  return out;
}

Prims just(const std::optional<assets::Quad>& q) { return q ? Prims{*q} : Prims{}; }

// The portrait of character c centred on (x, y); the mirrored one reads its texels backwards.
Prims portrait(std::uint8_t c, std::int32_t x, std::int32_t y, bool mirrored) {
  const auto u = testkit::hud_racer_row(c, 18);
  // The mirrored form starts at u + 47 with a width of -47, so it runs back to u and covers the
  // same texels. With u = 48 it would read from 95 down to 48.
  return just(assets::hud_prim(items(), x, y, 24, 24, 0, 0,
                               static_cast<std::uint8_t>(mirrored ? u + 47 : u),
                               testkit::hud_racer_row(c, 19), mirrored ? -47 : 47, 47, 0x808080,
                               testkit::hud_racer_row(c, 20), 0, 0x60));
}

// The low six bits of the frame counter times 64 give the sine index, so the motion repeats every
// 64 frames. Frame 5 reads index 320. Frame 40 reads 2560, where the sine is negative and the mask
// has to wrap the angle into 12 bits.
Prims spinner(std::uint32_t frame_counter, std::int32_t y) {
  const auto angle = static_cast<std::uint32_t>(
                         assets::hud_sine(items(), (frame_counter & 63) << 6) / 128) & 0xFFF;
  return just(assets::hud_prim(items(), 256, y, 20, 20, 0, angle, 144, 144, 47, 47, 0x808080, 9,
                               0, 0x60));
}

// Each case starts from the same racing input, and its setter changes only what the case is about.
// The expected lists fix the order as well as the content: text comes before portraits, and the
// banner before the message.
TEST(HudItemMessages, BannersAndMessageLines) {
  const auto& t = items();
  // The still banner's timer runs in phases of 15, shown when timer / 15 is even. 14 / 15 is 0 and
  // shows, 15 / 15 is 1 and does not, and 89 / 15 is 5 and does not. At 90 the phase would be even
  // again, so that case pins the separate end of the banner. 0xFFF0 is -16 when signed; read
  // unsigned it would be far past 90.
  const auto still = [](std::uint16_t timer) {
    return [timer](ItemHudInput& in) { in.banner_slide = 0, in.banner_timer = timer; };
  };
  // Owner 9 does not match record byte 1239, which selects the moving banner. Byte 1265 then names
  // the character, with 255 for none, and the 16-bit value at 1128 drives both the slide and the
  // blinking. From 150 to 165 the two portraits move right by 51, to 147 and 467, and stay 320
  // apart.
  const auto moving = [](std::uint8_t character, std::int16_t v) {
    return [character, v](ItemHudInput& in) {
      in.banner_slide = 0, in.banner_owner = 9, in.record[1265] = character;
      testkit::put_le16(in.record, 1128, static_cast<std::uint16_t>(v));
    };
  };
  // Byte 1276 selects the message and the signed 16-bit value at 1092 is its count. In the counted
  // messages a count above 0 uses palette 5, and 0 or less uses palette 7. Messages with fixed
  // text, such as 3 and 23, keep palette 5 whatever the count is.
  const auto message = [](std::uint8_t id, std::int16_t n) {
    return [id, n](ItemHudInput& in) {
      in.record[1276] = id;
      testkit::put_le16(in.record, 1092, static_cast<std::uint16_t>(n));
    };
  };
  const struct {
    const char* name;
    std::function<void(ItemHudInput&)> set;
    bool two_player;
    std::uint8_t player;
    Prims want;
  } cases[] = {
      {"still banner at 0", still(0), false, 0, text(t.msg_b05b4, 256, 120, 1, 5)},
      {"still banner at 14", still(14), false, 0, text(t.msg_b05b4, 256, 120, 1, 5)},
      {"still banner at 15 blinks off", still(15), false, 0, {}},
      {"still banner at 29 blinks off", still(29), false, 0, {}},
      {"still banner at 30", still(30), false, 0, text(t.msg_b05b4, 256, 120, 1, 5)},
      {"still banner at 44", still(44), false, 0, text(t.msg_b05b4, 256, 120, 1, 5)},
      {"still banner at 89 is in its off phase", still(89), false, 0, {}},
      {"still banner gone at 90", still(90), false, 0, {}},
      {"a negative still timer reads signed and shows", still(0xFFF0), false, 0,
       text(t.msg_b05b4, 256, 120, 1, 5)},
      {"the owner is compared with the whole byte",
       [](ItemHudInput& in) { in.banner_slide = 0, in.banner_owner = 3, in.record[1239] = 3; },
       false, 0, text(t.msg_b05b4, 256, 120, 1, 5)},
      {"no banner at slide -1", [](ItemHudInput& in) { in.banner_slide = -1; }, false, 0, {}},
      {"no moving banner without its character", moving(255, 150), false, 0, {}},
      {"the moving banner at 150, right portrait mirrored", moving(3, 150), false, 0,
       cat({text(t.msg_b05b4, 256, 120, 1, 7), portrait(3, 96, 120, false),
            portrait(3, 416, 120, true)})},
      {"the moving banner blinks off, its portraits stay", moving(3, 165), false, 0,
       cat({portrait(3, 147, 120, false), portrait(3, 467, 120, true)})},
      {"a character without a portrait: the text alone", moving(6, 150), false, 0,
       text(t.msg_b05b4, 256, 120, 1, 7)},
      {"two players: player 1's banner at 180", moving(4, 150), true, 1,
       cat({text(t.msg_b05b4, 256, 180, 1, 7), portrait(4, 96, 180, false),
            portrait(4, 416, 180, true)})},
      {"message 15, n = 1", message(15, 1), false, 0, text("+1POINT", 256, 180, 1, 5)},
      {"message 15, n = -1", message(15, -1), false, 0, text("-1POINT", 256, 180, 1, 7)},
      {"message 15, n = 2", message(15, 2), false, 0, text("+2POINTS", 256, 180, 1, 5)},
      {"message 15, n = -2", message(15, -2), false, 0, text("-2POINTS", 256, 180, 1, 7)},
      {"message 14, n = 1", message(14, 1), false, 0, text(t.msg_b05b0, 256, 180, 1, 5)},
      {"message 14, n = 3", message(14, 3), false, 0, text("3 FLAGS", 256, 180, 1, 5)},
      {"message 14, n = 0", message(14, 0), false, 0, text("0 FLAGS", 256, 180, 1, 7)},
      {"message 11 with its prefix", message(11, 0), false, 0, text("+0KEYS", 256, 180, 1, 7)},
      {"message 13, n = -5", message(13, -5), false, 0, text("-5STARS", 256, 180, 1, 7)},
      {"message 3 keeps palette 5", message(3, -4), false, 0, text("MINES", 256, 180, 1, 5)},
      {"message 23, the last entry", message(23, 0), false, 0, text("TOTAL", 256, 180, 1, 5)},
      {"message 24 is past the list", message(24, 1), false, 0, {}},
      {"message 200 has no entry", message(200, 1), false, 0, {}},
      {"message 12 is the spinner", message(12, 1), false, 0, spinner(5, 180)},
      {"the spinner's angle keeps 12 bits of a negative sine",
       [&](ItemHudInput& in) { message(12, 1)(in), in.frame_counter = 40; }, false, 0,
       spinner(40, 180)},
      {"race mode 2 moves the message down",
       [&](ItemHudInput& in) { message(3, 1)(in), in.race_mode = 2; }, false, 0,
       text("MINES", 256, 210, 1, 5)},
      {"two players: player 0's message at 88 in font 0", message(3, 1), true, 0,
       text("MINES", 256, 88, 0, 5)},
      {"two players: player 1's message at 208 in font 0", message(3, 1), true, 1,
       text("MINES", 256, 208, 0, 5)},
      {"banner before message", [&](ItemHudInput& in) { still(0)(in), message(4, 1)(in); },
       false, 0, cat({text(t.msg_b05b4, 256, 120, 1, 5), text("OIL", 256, 180, 1, 5)})},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // A fresh input for each case keeps one setter's changes from reaching the next.
    auto in = input_with({});
    cs.set(in);
    EXPECT_EQ(assets::hud_prims_difference(item_messages(hud(), t, in, cs.two_player, cs.player),
                                           cs.want),
              "");
  }
}

// Each row gives the heights for one screen layout. In the split screen, player 1's three pieces
// all lie 120 below player 0's: 60 to 180, 28 to 148 and 88 to 208.
TEST(HudItemMessages, TheGaugeLiesBetweenBannerAndMessageWhileTheBadgeIsOff) {
  const auto& t = items();
  const struct {
    bool two_player;
    std::uint8_t player;
    std::int32_t banner_y, gauge_y, message_y;
  } cases[] = {{false, 0, 120, 60, 180}, {true, 0, 60, 28, 88}, {true, 1, 180, 148, 208}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.gauge_y);
    auto in = input_with({.message = 4});
    in.banner_slide = 0;
    // The value at 1166 is the ring's angle. It has to equal the 1024 passed to hud_gauge_ring
    // below, or the two rings would be turned differently.
    testkit::put_le16(in.record, 1166, 1024);
    in.record[1273] = 0x80;  // bit 7 alone leaves the badge off
    const Prims ring = hud_gauge_ring(hud(), t, in, cs.gauge_y, 1024, cs.two_player);
    // Seven lines and no caption: this makes sure there is a ring whose place in the list can be
    // checked.
    ASSERT_EQ(ring.size(), 7u);
    EXPECT_EQ(assets::hud_prims_difference(
                  item_messages(hud(), t, in, cs.two_player, cs.player),
                  cat({text(t.msg_b05b4, 256, cs.banner_y, 1, 5), ring,
                       text("OIL", 256, cs.message_y, cs.two_player ? 0 : 1, 5)})),
              "");
  }
}

// The seven lines joining the points 0 -> 1 -> ... -> 6 -> 0, each placed at (256 + x, y + y_i).
Prims ring_lines(const std::array<assets::HudPoint, 7>& p) {
  Prims out;
  for (std::size_t i = 0; i < 7; ++i) {
    // The modulo closes the loop: for i = 6 the second point is (6 + 1) % 7 = 0. The points must
    // already be in screen coordinates, since nothing is added to them here.
    out.emplace_back(assets::Line{.points = {p[i], p[(i + 1) % 7]}, .r = 255, .g = 255, .b = 255});
  }
  return out;
}

// The flat ring at angle 0 (s = 0, c = 1): point i is (x_i k / 160, -z_i k / 256).
Prims flat_ring(std::int32_t y, std::int32_t k) {
  const auto ring = testkit::hud_ring();
  std::array<assets::HudPoint, 7> p{};
  // The ring table keeps x at entries 0 to 6 and z from entry 8. Multiplying before dividing
  // matters because integer division drops the fraction: an x of 32 with k = 15 gives 480 / 160 =
  // 3, while 32 / 160 first would give 0. k is 15 on the full screen and 10 for two players.
  for (std::size_t i = 0; i < 7; ++i) p[i] = {256 + ring[i] * k / 160, y - ring[8 + i] * k / 256};
  return ring_lines(p);
}

// Race modes 0 and 3 suppress the whole gauge, caption included, as the mode 3 case has a
// wrong-way byte of 15 and still draws nothing. Otherwise the caption appears from 15 up, with the
// byte read as signed: 14 is too low, and 200 counts as -56. It precedes the ring and uses font 0,
// or font 2 for two players.
TEST(HudGaugeRing, ModesCaptionAndBothProjections) {
  const auto& t = items();
  const auto ring = testkit::hud_ring();
  std::array<assets::HudPoint, 7> quarter{};  // turned by 1024: A = z, B = -x
  for (std::size_t i = 0; i < 7; ++i) {
    // Putting A and B in place of x and z in the flat formula turns y - B * 15 / 256 into a plus
    // sign, since B is -x. The case with angle 4096 + 1024 expects these same points because 5120
    // & 4095 is 1024.
    quarter[i] = {256 + ring[8 + i] * 15 / 160, 60 + ring[i] * 15 / 256};
  }
  // Through a camera that looks straight down its own axes: D = z + 768, worked out by hand.
  const Prims camera = ring_lines({{{259, 60}, {258, 59}, {256, 58}, {254, 59}, {253, 60},
                                    {254, 60}, {256, 60}}});
  const struct {
    const char* name;
    std::uint8_t mode;
    std::int16_t view;
    std::uint8_t wrong_way;
    std::int32_t angle;
    bool two_player;
    Prims want;
  } cases[] = {
      {"race mode 3 draws nothing", 3, 7, 15, 0, false, {}},
      {"race mode 0 draws nothing", 0, 7, 0, 0, false, {}},
      {"mode 20, flat, seven white lines", 20, 7, 0, 0, false, flat_ring(60, 15)},
      {"mode 1, flat", 1, 9, 14, 0, false, flat_ring(60, 15)},
      {"mode 2, flat, two players", 2, 7, 0, 0, true, flat_ring(28, 10)},
      {"mode 20 with the caption first", 20, 7, 15, 0, false,
       cat({text(t.msg_ab448, 256, 60, 0, 7), flat_ring(60, 15)})},
      {"the caption in font 2 for two players", 7, 7, 100, 0, true,
       cat({text(t.msg_ab448, 256, 28, 2, 7), flat_ring(28, 10)})},
      {"a wrong-way byte of 200 reads negative: no caption", 20, 7, 200, 0, false,
       flat_ring(60, 15)},
      {"a quarter turn", 1, 7, 0, 1024, false, ring_lines(quarter)},
      {"only the low 12 bits of the angle turn", 1, 7, 0, 4096 + 1024, false, ring_lines(quarter)},
      {"through the camera", 1, 4, 0, 0, false, camera},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto in = input_with({});
    in.race_mode = cs.mode;
    in.view = cs.view;
    in.record[1283] = cs.wrong_way;
    // Every case gets this matrix, yet views 7 and 9 must still give the flat ring; only the case
    // with view 4 expects the projected points. Its equal diagonal and zeros elsewhere mix no
    // axes, which keeps the hand calculation short.
    in.camera_matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    EXPECT_EQ(assets::hud_prims_difference(
                  hud_gauge_ring(hud(), t, in, cs.two_player ? 28 : 60, cs.angle, cs.two_player),
                  cs.want),
              "");
  }
}

Prims badge(std::int32_t y) {
  return {assets::HudSprite{.x = 237, .y = y, .w = 37, .h = 24, .uw = 37, .vh = 24, .palette = 6,
                            .u = 128, .v = 64, .tpage = 21, .r = 0x80, .g = 0x80, .b = 0x80,
                            .abr = 3}};
}

// The player's group is five lists: badge, messages, slots, box and one that stays empty here. The
// contents of the middle three come from the separate builders, so this test is about when they
// are drawn and in which order. The badge does not depend on the conditions that hide the others.
TEST(HudItemGroups, BadgeThenMessagesSlotsAndBox) {
  const auto& t = items();
  const testkit::HudKartBytes bytes{.slot_icons = {{{1, 0}, {255, 255}}},
                                    .slot_states = {2, 255},
                                    .message = 3};
  // Called after the case has changed the input, so the expected lists follow the same state as
  // the group, such as the lower message in race mode 2.
  const auto full = [&](const ItemHudInput& in) {
    return std::array<Prims, 3>{item_messages(hud(), t, in, false, 0), item_slots(t, in, 45),
                                item_box(t, in, 48)};
  };
  const struct {
    const char* name;
    std::function<void(ItemHudInput&)> set;
    std::optional<std::int32_t> badge_y;
    // The message timer is tested in two ways. Any value other than 0 moves the badge from 48 to
    // 168, but only a positive one hides the other lists. 0xFFFFFFFF is -1 when signed, so the
    // badge moves and the rest is still drawn.
    bool drawn;
  } cases[] = {
      {"racing without a message", [](ItemHudInput&) {}, 48, true},
      {"a message showing moves the badge and hides the rest",
       [](ItemHudInput& in) { in.msg_timer = 5; }, 168, false},
      {"a negative message timer reads signed", [](ItemHudInput& in) { in.msg_timer = 0xFFFFFFFF; },
       168, true},
      {"race mode 2", [](ItemHudInput& in) { in.race_mode = 2; }, 48, false},
      {"finished", [](ItemHudInput& in) { in.record[1223] = 1; }, 48, false},
      {"badge bit 7 alone: no badge", [](ItemHudInput& in) { in.record[1273] = 0x80; },
       std::nullopt, true},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto in = input_with(bytes);
    cs.set(in);
    const Prims want_badge = cs.badge_y ? badge(*cs.badge_y) : Prims{};
    const auto parts = full(in);
    // Message 3 guarantees some text here, so a case that expects hidden lists really has
    // something to hide.
    ASSERT_FALSE(parts[0].empty());
    const PlayerItemGroup group = player_item_group(hud(), t, in);
    EXPECT_EQ(assets::hud_prims_difference(group[0], want_badge), "");
    for (std::size_t i = 0; i < 3; ++i) {
      // Index 0 of the group is the badge, so part i is compared with list i + 1.
      EXPECT_EQ(assets::hud_prims_difference(group[i + 1], cs.drawn ? parts[i] : Prims{}), "")
          << "list " << i + 1;
    }
    EXPECT_TRUE(group[4].empty());
    // The overlay draws everything, whatever the race state.
    EXPECT_EQ(assets::hud_prims_difference(overlay_item_group(hud(), t, in),
                                           cat({want_badge, parts[0], parts[1], parts[2]})),
              "");
  }
}

// Each of the three entry points must stop on a short record by itself. EXPECT_DEATH runs the call
// in a child process, so the same input can serve all three checks. The 1284 bytes needed reach
// just past the wrong-way byte at 1283.
TEST(HudItemMessagesDeathTest, AShortKartRecordStops) {
  auto in = input_with({});
  in.record.resize(1000);
  EXPECT_DEATH(item_messages(hud(), items(), in, false, 0),
               "kart record of 1000 bytes, the HUD needs 1284");
  EXPECT_DEATH(hud_gauge_ring(hud(), items(), in, 60, 0, false),
               "kart record of 1000 bytes, the HUD needs 1284");
  EXPECT_DEATH(player_item_group(hud(), items(), in),
               "kart record of 1000 bytes, the HUD needs 1284");
}

}  // namespace
}  // namespace hud_item_messages_test
}  // namespace gw::game
