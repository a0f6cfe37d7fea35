// The pads' vibration: the race's bytes, the CONTROLLERS page's pulses and the requests sent.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ecs/message.hpp"
#include "engine/ecs/world.hpp"
#include "shell/rumble.hpp"

namespace gw::game {
namespace rumble_test {
namespace {

// Each call given this frame time moves the pulses on by one VBlank, so the tests can count calls
// as VBlanks.
constexpr float VBLANK = 1.0f / 60.0f;

Settings vibration(const char* one, const char* two) {
  Settings s;
  s.values["vibration"] = one;
  s.values["vibration_2"] = two;
  return s;
}

// The frame keeps only a pointer to the settings, so they must outlive the call that reads it. A
// temporary passed inside the same full expression, as the Player 2 check does, still lives long
// enough.
RumbleFrame on_page(MenuPageTag tag, const Settings& settings, std::uint8_t row = 0) {
  RumbleFrame f;
  f.frame_secs = VBLANK;
  f.page = menu_page(tag);
  f.cursor_row = row;
  f.settings = &settings;
  return f;
}

TEST(Rumble, SwitchingVibrationOnPulsesFullStrengthFadingOver31VBlanks) {
  const Settings on = vibration("true", "true");
  const Settings off = vibration("false", "false");
  RumbleState st;
  rumble_intensities(st, on_page(MenuPageTag::Options, on));
  // Entering with vibration already on gives no switch-on pulse.
  EXPECT_EQ(rumble_intensities(st, on_page(MenuPageTag::Controllers, on)),
            (std::array<std::uint8_t, 2>{0, 0}));
  // This call makes off the remembered setting, which turns the next call with on into a real
  // change.
  EXPECT_EQ(rumble_intensities(st, on_page(MenuPageTag::Controllers, off)),
            (std::array<std::uint8_t, 2>{0, 0}));

  std::vector<std::uint8_t> seen;
  // The 33 calls cover the 31 VBlanks of the pulse and two past its end, where the byte must stay
  // 0.
  for (int i = 0; i < 33; ++i) seen.push_back(rumble_intensities(st, on_page(MenuPageTag::Controllers, on))[0]);
  EXPECT_EQ(seen.front(), 0xFE);
  for (int i = 0; i < 31; ++i) {
    SCOPED_TRACE(i);
    // An even byte leaves bit 0 clear. That bit alone starts the weak motor in the request test
    // below.
    EXPECT_EQ(seen[i] % 2, 0);
    EXPECT_GT(seen[i], 0);
    if (i > 0) {
      EXPECT_LT(seen[i], seen[i - 1]);
    }
  }
  EXPECT_EQ(seen[31], 0);
  EXPECT_EQ(seen[32], 0);

  // Player 2's switch, then switching off stops the pad at once.
  const Settings one_only = vibration("false", "false");
  // Both switches go off first, so that the next call changes player 2 only and any byte for
  // player 1 would be wrong.
  rumble_intensities(st, on_page(MenuPageTag::Controllers, one_only));
  EXPECT_EQ(rumble_intensities(st, on_page(MenuPageTag::Controllers, vibration("false", "true"))),
            (std::array<std::uint8_t, 2>{0, 0xFE}));
  EXPECT_EQ(rumble_intensities(st, on_page(MenuPageTag::Controllers, one_only)),
            (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(st.pulse_remaining[1], 0);
  // Leaving the page clears the pulses and forgets the setting.
  rumble_intensities(st, on_page(MenuPageTag::Controllers, vibration("true", "true")));
  // Both pulses have only just started here, so the zeros below come from leaving the page and not
  // from a pulse running out.
  rumble_intensities(st, on_page(MenuPageTag::Main, on));
  // The value 2 is neither off nor on, so entering the page again cannot look like a switch from
  // off to on.
  EXPECT_EQ(st.seen_setting, (std::array<std::uint8_t, 2>{2, 2}));
  EXPECT_EQ(st.pulse_remaining, (std::array<std::int32_t, 2>{0, 0}));
}

TEST(Rumble, RandomPulsesOnlyForPlayerOneOnTheVibrationRow) {
  const Settings on = vibration("yes", "on");
  for (const std::uint8_t row : {0, 1}) {
    SCOPED_TRACE(int{row});
    RumbleState st;
    // Entering from another page with vibration already on gives no switch-on pulse, so every
    // nonzero byte in the loop is a random one.
    rumble_intensities(st, on_page(MenuPageTag::Main, on));
    int pulses = 0;
    for (int i = 0; i < 3000; ++i) {
      const auto bytes = rumble_intensities(st, on_page(MenuPageTag::Controllers, on, row));
      EXPECT_EQ(bytes[1], 0);
      EXPECT_LE(bytes[0], 0x82);
      // A pulse lasts many calls, so it is counted only at the call that leaves 30 VBlanks to go.
      if (bytes[0] != 0 && st.pulse_remaining[0] == 30) ++pulses;
    }
    if (row == 1) {
      EXPECT_GT(pulses, 0);
      EXPECT_NE(st.pulse_seed, 0u);
    } else {
      EXPECT_EQ(pulses, 0);
    }
  }
}

TEST(Rumble, TheRacesBytesFollowPlayersAndSettings) {
  struct Case {
    const char* one;
    const char* two;
    std::uint16_t players;
    std::array<std::uint8_t, 2> want;
  };
  // With one player the second byte is 0 although its setting is on. The word "x" counts as on, so
  // a setting need not read "true" to let the byte through.
  for (const Case& c : {Case{"true", "true", 1, {0x41, 0}}, Case{"true", "true", 2, {0x41, 0x33}},
                        Case{"false", "true", 2, {0, 0x33}}, Case{"x", "false", 2, {0x41, 0}}}) {
    SCOPED_TRACE(::testing::Message() << c.one << " " << c.two << " " << c.players);
    const Settings s = vibration(c.one, c.two);
    RumbleState st;
    RumbleFrame f = on_page(MenuPageTag::None, s);
    f.race_bytes = std::array<std::uint8_t, 2>{0x41, 0x33};
    f.race_players = c.players;
    EXPECT_EQ(rumble_intensities(st, f), c.want);
  }
  // The VBlanks carried: 0.025 s is one and a half.
  RumbleState st;
  const Settings s = vibration("true", "true");
  RumbleFrame f = on_page(MenuPageTag::None, s);
  f.frame_secs = 0.025f;
  // One whole VBlank is used up in this call and the remaining half waits for the next frame.
  rumble_intensities(st, f);
  EXPECT_FLOAT_EQ(st.vblank_fraction, 0.5f);
}

TEST(Rumble, RequestsOnlyOnChangeStopFirstAndTheMotorsOfTheByte) {
  RumbleState st;
  const std::vector<std::uint64_t> pads = {7};
  // A changed byte gives two requests for its pad, a stop and then the start with the new
  // strength.
  std::vector<engine::GamepadRumble> r = rumble_requests(st, {1, 0x40}, pads);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pad_id, 7u);
  EXPECT_EQ(r[0].rumble.strong, 0.0f);
  EXPECT_EQ(r[0].rumble.weak, 0.0f);
  EXPECT_EQ(r[1].rumble.strong, 0.0f);  // byte 1: the weak motor alone, at full strength
  EXPECT_EQ(r[1].rumble.weak, 1.0f);
  EXPECT_EQ(r[1].rumble.duration, std::chrono::seconds(5));
  // Player 2 has no pad, yet its byte is recorded.
  EXPECT_EQ(st.sent_intensity, (std::array<std::uint8_t, 2>{1, 0x40}));

  // Both bytes equal the recorded ones, so not even a stop goes out.
  EXPECT_TRUE(rumble_requests(st, {1, 0x40}, pads).empty());
  r = rumble_requests(st, {0xFF, 0x40}, pads);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].rumble.strong, 1.0f);
  EXPECT_EQ(r[1].rumble.weak, 1.0f);
  // Both bytes change to 0 and the second pad is now present, so each pad gets its own stop.
  r = rumble_requests(st, {0, 0}, std::vector<std::uint64_t>{7, 9});
  ASSERT_EQ(r.size(), 2u);  // two stops, nothing started
  EXPECT_EQ(r[0].pad_id, 7u);
  EXPECT_EQ(r[1].pad_id, 9u);
  EXPECT_EQ(r[1].rumble.duration, std::chrono::milliseconds(0));
}

TEST(Rumble, TheSystemAddressesPadsInIdOrder) {
  engine::World w;
  w.insert_resource(engine::Messages<engine::GamepadRumble>{});
  engine::Gamepads pads;
  pads.pads.resize(2);
  // The ids are listed out of order on purpose: sorted, 5 belongs to player 1 and 12 to player 2,
  // the reverse of their places in the list.
  pads.pads[0].id = 12;
  pads.pads[1].id = 5;
  w.insert_resource(pads);
  w.insert_resource(RumbleState{});
  MenuState menus;
  menus.page = menu_page(MenuPageTag::Controllers);
  menus.pending_settings = vibration("false", "false");
  w.insert_resource(menus);
  // The first update sees both switches off and sends nothing. The second sees player 2 switched
  // on, so the two messages read below are that pad's stop and start.
  rumble_update_at(w, 12, false, false);
  w.resource_mut<MenuState>().pending_settings = vibration("false", "true");
  rumble_update_at(w, 12, false, false);

  std::vector<engine::GamepadRumble> sent;
  w.resource<engine::Messages<engine::GamepadRumble>>().for_each_from(
      0, [&sent](const engine::GamepadRumble& r) { sent.push_back(r); });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].pad_id, 12u);  // player 2's pad: the higher id
  EXPECT_EQ(sent[1].pad_id, 12u);
  EXPECT_EQ(sent[1].rumble.strong, 1.0f);
}

}  // namespace
}  // namespace rumble_test
}  // namespace gw::game
