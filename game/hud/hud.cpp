// game/hud/hud.cpp: the HUD plugin, snapshots and views.
#include "hud/hud.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "audio/jingle.hpp"
#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/frame.hpp"
#include "fx/effects.hpp"
#include "fx/vramtex.hpp"
#include "karts/fxframe.hpp"
#include "scene/psxmesh.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "services/capturerun.hpp"
#include "services/courses.hpp"
#include "services/racestate.hpp"
#include "services/screen.hpp"
#include "services/settings.hpp"
#include "sim/kart.hpp"
#include "sim/queries.hpp"
#include "sim/stunt.hpp"

namespace gw::game {
namespace {

// Kart record bytes the HUD reads, by the record's own names where it has them (the capture path
// reads them from raw memory, so it needs the offsets).
constexpr std::uint32_t K_RACE_TIME = offsetof(sim::KartRecord, race_time);
// Doubles as a tick count in the panels: hud_stats_panel takes it modulo 180 to choose its line,
// and bit 0x10 of it flashes a record time. It is read as a signed 32-bit value.
constexpr std::uint32_t K_TIME_FLAGS = offsetof(sim::KartRecord, after_finish);
constexpr std::uint32_t K_SCORE = offsetof(sim::KartRecord, damage_dealt);
constexpr std::uint32_t K_PRESSES = offsetof(sim::KartRecord, boost);
constexpr std::uint32_t K_SEGMENT = offsetof(sim::KartRecord, stunt_gate);
// Offsets given as plain numbers have no record field named here. This one and the next are signed
// 16-bit values shown as "+gain -loss". The second is also what hud_snapshot_race reads from the
// rival karts to fill their level gauges.
constexpr std::uint32_t K_GAIN = 1170;
constexpr std::uint32_t K_LOSS = 1172;
constexpr std::uint32_t K_MARKER_FLAGS = offsetof(sim::KartRecord, mood);
// Low part of a kart's course position, one unsigned byte. kart_position adds it to the segment
// times 128.
constexpr std::uint32_t K_SEGMENT_POS = offsetof(sim::KartRecord, camera_pair);
// This byte and the two after it are what has been done so far; the counters column shows the
// course totals minus them. This one is also the count shown by the two-player result line, under
// the name K_RESULT_COUNT.
constexpr std::uint32_t K_DONE_C = 1196;
constexpr std::uint32_t K_DONE_A = 1197;
constexpr std::uint32_t K_DONE_B = 1198;
constexpr std::uint32_t K_CHARACTER = offsetof(sim::KartRecord, character);
constexpr std::uint32_t K_PLACE = offsetof(sim::KartRecord, place);
constexpr std::uint32_t K_LAP = offsetof(sim::KartRecord, laps);
constexpr std::uint32_t K_BADGE_SEMI = offsetof(sim::KartRecord, line_armed);
constexpr std::uint32_t K_FINISHED = offsetof(sim::KartRecord, finished);
constexpr std::uint32_t K_SHOWN_PLACE = offsetof(sim::KartRecord, shown_place);
constexpr std::uint32_t K_START_BUTTON = offsetof(sim::KartRecord, start_button);
constexpr std::uint32_t K_ICON_B = 1268;
constexpr std::uint32_t K_KNOCKOUTS = offsetof(sim::KartRecord, kills);

// Game modes and kinds as the HUD tells them apart.
constexpr std::uint16_t MODE_RESULT = 10;
constexpr std::uint16_t MODE_CHICKEN = 20;
constexpr std::uint16_t KIND_RACE = 2;
constexpr std::uint16_t KIND_GATES = 3;

// HUD flag bits.
constexpr std::uint16_t FLAG_RACE_PANEL = 0x01;
// Stops hud_snapshot_standings from setting the highlight, so a best lap keeps the ordinary
// palette even when it is the fastest in the standings.
constexpr std::uint16_t FLAG_NO_HIGHLIGHT = 0x02;
constexpr std::uint16_t FLAG_INTRO_NAME = 0x10;
// Hides both the stunt score panel and the race panel, and makes the item input carry the special
// actor's position. The two-player result branch tests the same bit as ITEM_FLAG_RESULT_LINE.
constexpr std::uint16_t FLAG_SPECIAL = 0x40;

// The gate course's stunt entries are the pickups from this one on.
constexpr std::size_t STUNT_PICKUP_BASE = 48;
constexpr std::uint16_t PICKUP_PLACED = 1;

// Values the session has no source for: the music never locks the jingle out and the extra
// bits and the icon's angle stay 0.
constexpr std::uint8_t MUSIC_LOCK = 1;
constexpr std::uint8_t EXTRA_BIT_A = 0;
constexpr std::uint8_t EXTRA_BIT_B = 0;
constexpr std::uint16_t ICON_B_ANGLE = 0;

// Captured RAM addresses of the game's HUD values.
constexpr std::uint32_t RAM_MSG_TIMER = 0x800B0C70;
// Read as a halfword and sign-extended before it is kept unsigned, unlike the timer above it,
// which is a full word. Reading it as a word would mix in the neighbouring halfword.
constexpr std::uint32_t RAM_MSG_LENGTH = 0x800B07F8;
constexpr std::uint32_t RAM_RACE_MODE = 0x800B0D46;
constexpr std::uint32_t RAM_LAPS = 0x800B0DA6;
constexpr std::uint32_t RAM_RACE_CLOCK = 0x800B0A94;
constexpr std::uint32_t RAM_KARTS_A = 0x800B0DFE;
constexpr std::uint32_t RAM_KARTS_B = 0x800B0C98;
constexpr std::uint32_t RAM_CAMERA = 0x800C4F40;
constexpr std::uint32_t RAM_FRAME_COUNTER = 0x800B0D90;
constexpr std::uint32_t RAM_ICON_COUNTER = 0x800B07D4;
constexpr std::uint32_t RAM_SLOT_SIZES = 0x800B0E10;
constexpr std::uint32_t RAM_COURSE = 0x800B0FAC;
constexpr std::uint32_t RAM_VIEW = 0x800B0E38;
constexpr std::uint32_t RAM_BANNER_SLIDE = 0x800B07F4;
constexpr std::uint32_t RAM_BANNER_TIMER = 0x800B07F6;
constexpr std::uint32_t RAM_BANNER_OWNER = 0x800B0E95;
constexpr std::uint32_t RAM_KART_RECORDS = 0x800C30A8;
constexpr std::uint32_t RAM_PLAYER_COUNT = 0x800B0E28;
constexpr std::uint32_t RAM_HUD_FLAGS = 0x800B07E2;
constexpr std::uint32_t RAM_SPECIAL_X = 0x800CB658;
constexpr std::uint32_t RAM_SPECIAL_Z = 0x800CB660;
constexpr std::uint32_t RAM_SPECIAL_PROGRESS = 0x800CB67C;

// The slot animation's two sizes and the VBlanks of half its cycle.
constexpr std::int16_t SLOT_SMALL = 16;
constexpr std::int16_t SLOT_LARGE = 28;

// ---- session reads -----------------------------------------------------------------------------

// The kart of a snapshot index; a caller asking past the kart list is a fault.
const sim::KartState& kart_of(const sim::SimSession& s, std::uint8_t index) {
  // Indices are limited to the two players the HUD can show, even when the session holds more
  // karts. The length test then covers a session with fewer karts, so the access below stays
  // within the list.
  if (index > 1 || s.karts.size() <= index)
    base::fatal(fmt::format("HUD snapshot of kart {} with {} karts in the session", index,
                            s.karts.size()));
  return s.karts[index];
}

// Counts the karts after the first: 5 karts give 4, a single kart gives 0. The empty case is
// handled apart because the size is unsigned and 0 - 1 would wrap to a huge count.
std::size_t kart_list_len(const sim::SimSession& s) {
  return s.karts.empty() ? 0 : s.karts.size() - 1;
}

std::uint16_t hud_flags(const sim::SimSession& s) { return s.race.course_flags; }
// The game mode: 10 once the race is over.
std::uint16_t race_mode(const sim::SimSession& s) { return s.race.race_kind; }
// The kind of course: 2 race, 3 gate course.
std::uint16_t course_kind(const sim::SimSession& s) { return s.race.game_type; }
// The challenge flag, which the HUD's panels take for the race being over.
std::uint16_t race_over(const sim::SimSession& s) { return s.race.time_limit_on; }
// A running count that the result texts use as their blink timer. It reaches them as the summary's
// notice_timer and banner_timer, and as SplitHud's result_time.
std::uint32_t result_time(const sim::SimSession& s) { return s.race.vblank_total; }
std::int8_t intro_name(const sim::SimSession& s) {
  return static_cast<std::int8_t>(s.race.record_slot);
}
// The lap word is read as signed before clamping, so 0xFFFF counts as -1 and becomes 1. The upper
// limit of 99 keeps the result within a byte and within two digits.
std::uint8_t clamp_laps(const sim::SimSession& s) {
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(static_cast<std::int16_t>(s.race.laps), 1, 99));
}
// The slot is narrowed to a signed byte, and a negative one means there is no name: 0xFF reads as
// -1 and hides it even with the flag set. Callers test this before they treat the slot as a name
// index.
bool intro_name_shown(const sim::SimSession& s) {
  return (hud_flags(s) & FLAG_INTRO_NAME) != 0 && intro_name(s) >= 0;
}
// Sets how far the slot animation moves per tick: 1 at the 60 Hz setting and 2 otherwise, so the
// sizes change at the same speed in VBlanks.
std::uint32_t vblanks_per_tick(const sim::SimSession& s) { return s.race.hz60 != 0 ? 1u : 2u; }

// Position in 128ths of a segment: segment 3 with position byte 40 gives 3 * 128 + 40 = 424. The
// product is formed unsigned so that a negative segment wraps in a defined way. progress_bar uses
// the same unit, its full length being gates * 128.
std::int32_t kart_position(const sim::KartState& k) {
  const auto segment = static_cast<std::uint32_t>(sim::kart_i16(k, K_SEGMENT));
  return static_cast<std::int32_t>(segment * 128u + sim::kart_u8(k, K_SEGMENT_POS));
}

// The gate score of a kart; markers and gates are player 1's whatever the kart.
GateScore gate_score(const sim::SimSession& s, const sim::KartState& k) {
  // The first two markers are copied, but marker_count holds the length of the list. progress_bar
  // relies on the count to know whether marker_b means anything.
  const std::vector<std::int32_t> markers = sim::stunt_hud_markers(s.world.stunt, s.world.tables);
  GateScore g;
  if (!markers.empty()) g.marker_a = static_cast<std::uint32_t>(markers[0]);
  if (markers.size() > 1) g.marker_b = static_cast<std::uint32_t>(markers[1]);
  g.position = kart_position(k);
  g.time = sim::kart_i32(k, K_RACE_TIME);
  g.time_flags = sim::kart_i32(k, K_TIME_FLAGS);
  g.record_time = s.race.record_lap;
  const std::int32_t split = s.race.finish.first_finish_time;
  // With one player, or while the first finish time is still negative, the base is the kart's own
  // time, so the split comes out as 0. Otherwise it is the first finisher's time: 9300 against
  // 9000 gives a split of 300.
  g.split_base = s.race.players < 2 || split < 0 ? g.time : split;
  g.gates = static_cast<std::uint16_t>(sim::stunt_gates_passed(s.world.stunt));
  g.flags = hud_flags(s);
  // This and own_character stand in for a marker: progress_bar uses them, with the position, when
  // the item input has no kart markers.
  g.own_flags = sim::kart_u16(k, K_MARKER_FLAGS);
  g.marker_count = static_cast<std::uint8_t>(markers.size());
  g.own_character = sim::kart_u8(k, K_CHARACTER);
  g.place = sim::kart_u8(k, K_PLACE);
  g.badge_place = sim::kart_u8(k, K_SHOWN_PLACE);
  return g;
}

// True when one of the three special panels is present. For the stunt panel, presence is coded in
// extra_on: 2 is absent, while 0 and 1 both mean it is shown, without or with an extra spot.
bool panel_shown(const HudFrame& f) {
  return f.stunt_score.valid == 1 || f.race.valid == 1 || f.stunt.extra_on != 2;
}

std::span<const std::uint8_t> record_of(const sim::KartState& k) { return k.bytes; }

// ---- RAM reads ---------------------------------------------------------------------------------

template <class T>
T ram_value(const std::expected<T, sim::MemError>& v, std::uint32_t addr) {
  // A failed read ends the program with the address in the message, so the readers built on this
  // can return plain values and their callers need no checks.
  if (!v) base::fatal(fmt::format("HUD read at {:08X}: {}", addr, v.error().text));
  return *v;
}
std::uint8_t ram_u8(const sim::PsMem& m, std::uint32_t a) { return ram_value(sim::mem_u8(m, a), a); }
std::uint16_t ram_u16(const sim::PsMem& m, std::uint32_t a) {
  return ram_value(sim::mem_u16(m, a), a);
}
std::uint32_t ram_u32(const sim::PsMem& m, std::uint32_t a) {
  return ram_value(sim::mem_u32(m, a), a);
}
std::span<const std::uint8_t> ram_slice(const sim::PsMem& m, std::uint32_t a, std::uint32_t n) {
  return ram_value(sim::mem_slice(m, a, n), a);
}

// Empty in two different cases: there is no capture run, or the frame shown has no RAM. A caller
// that must tell them apart asks capture_run as well, as hud_item_view_update does.
std::optional<sim::PsMem> capture_ram(const engine::World& world) {
  const CaptureRun* run = world.get_resource<CaptureRun>();
  const CaptureFrames* frames = world.get_resource<CaptureFrames>();
  if (run == nullptr || frames == nullptr) return std::nullopt;
  return effects_capture_ram(*frames, static_cast<std::uint64_t>(run->shown_vb));
}
bool capture_run(const engine::World& world) {
  return world.has_resource<CaptureRun>() && world.has_resource<CaptureFrames>();
}

// ---- item views --------------------------------------------------------------------------------

ItemHudInput item_input_live(const sim::SimSession& s, HudViewAnim& anim) {
  // Has to come before slot_sizes is copied below, or the input would carry the previous tick's
  // sizes. A second call in the same tick changes nothing, because the animation compares the tick
  // with the last one it saw.
  hud_slot_animate(anim, static_cast<std::int32_t>(s.race.frame_counter),
                   static_cast<std::int32_t>(std::max(vblanks_per_tick(s), 1u)));
  ItemHudInput in;
  in.record.assign(s.player().bytes.begin(), s.player().bytes.end());
  // The order of the markers matters to the drawing: the minimap takes the first player_count
  // entries as players, and hud_racer_icons leaves out entry 0 as the player's own kart.
  for (const sim::SessionViewItem item : sim::session_view(s))
    in.markers.push_back(assets::map_marker(item.record));
  // The special actor's fields are filled only under its flag. The map and the bar test
  // special_present before they read them.
  if ((hud_flags(s) & FLAG_SPECIAL) != 0) {
    in.special_present = 1;
    const sim::Chicken& c = s.race.chicken_actor;
    in.special_x = static_cast<std::uint32_t>(c.x);
    in.special_z = static_cast<std::uint32_t>(c.z);
    in.special_progress = static_cast<std::uint32_t>(c.section);
  }
  in.player_count = std::max<std::uint64_t>(s.race.players, 1);
  // In live play one counter drives both the item animation and the racer icons. The RAM path
  // reads two separate counters, which is why the input has two fields.
  in.frame_counter = s.race.frame_counter;
  in.icon_counter = s.race.frame_counter;
  in.slot_sizes = anim.slot_size;
  in.race_clock = static_cast<std::uint32_t>(s.race.race_clock);
  in.msg_timer = static_cast<std::uint32_t>(s.race.countdown);
  in.view = static_cast<std::int8_t>(s.race.view_byte);
  // A slide of -1 means no banner; item_messages tests for exactly that value. The owner byte
  // below then chooses between the still and the sliding banner.
  in.banner_slide = static_cast<std::int8_t>(s.race.item_block.special_kind);
  in.banner_timer = static_cast<std::uint16_t>(s.race.item_block.special_timer);
  in.banner_owner = s.race.item_block.special_user;
  in.camera_matrix = s.camera1.race_camera.matrix;
  in.hud_flags = hud_flags(s);
  in.race_mode = static_cast<std::uint8_t>(race_mode(s));
  in.course = courses_current_row().id;
  return in;
}

// Input for a race that has a kart record but no session. One tick counts as two VBlanks, both for
// the counters and for the slot animation's step, and the record supplies the one marker. Without
// a record there is no item HUD.
std::optional<ItemHudInput> item_input_replay(const RaceRes& race, HudViewAnim& anim) {
  if (!race.record) return std::nullopt;
  const auto t = static_cast<std::int32_t>(race.app_tick * 2);
  hud_slot_animate(anim, t, 2);
  ItemHudInput in;
  in.record = *race.record;
  in.markers.push_back(assets::map_marker(in.record));
  in.race_clock = static_cast<std::uint32_t>(assets::kart_race_clock(in.record));
  in.course = courses_current_row().id;
  // The replay camera is copied only when the pose has one; otherwise the matrix keeps its initial
  // values. Its elements are narrowed to the 16-bit form the gauge ring calculates with.
  if (race.pose.cam_present != 0)
    for (std::size_t i = 0; i < in.camera_matrix.size(); ++i)
      in.camera_matrix[i] = static_cast<std::int16_t>(race.pose.cam.matrix[i]);
  in.frame_counter = static_cast<std::uint32_t>(t);
  in.icon_counter = static_cast<std::uint32_t>(t);
  in.slot_sizes = anim.slot_size;
  // A view below 7 makes the gauge ring go through the camera matrix, and mode 1 is the plain
  // race, one of the modes in which the ring is drawn.
  in.view = 4;
  in.race_mode = 1;
  return in;
}

}  // namespace

// ---- comparisons -------------------------------------------------------------------------------

bool StuntScorePanel::operator==(const StuntScorePanel& o) const {
  // Two absent panels are equal whatever their score fields hold. Without this, leftover values in
  // a hidden panel would count as a change of the HUD.
  return valid == o.valid && (valid == 0 || score == o.score);
}

bool RacePanel::operator==(const RacePanel& o) const {
  if (valid != o.valid) return false;
  if (valid == 0) return true;
  return time_flags == o.time_flags && time == o.time && record_time == o.record_time &&
         clock == o.clock && gain == o.gain && loss == o.loss && score == o.score &&
         mode_flags == o.mode_flags && rivals == o.rivals && count_b == o.count_b &&
         badge_place == o.badge_place && place == o.place && msg_key == o.msg_key &&
         rival_count == o.rival_count;
}

// Fields count only while they are shown: with extra_on 2 on both sides nothing else is compared,
// the extra spot matters only at 1, and the score only while score_on is 1. A new field that is
// drawn must be added here, or hud_view_update will not notice that it changed.
bool StuntPanel::operator==(const StuntPanel& o) const {
  if (extra_on != o.extra_on) return false;
  if (extra_on == 2) return true;
  if (extra_on == 1 && (extra_x != o.extra_x || extra_z != o.extra_z ||
                        special_position != o.special_position))
    return false;
  if (score_on != o.score_on || (score_on == 1 && score != o.score)) return false;
  return count_a == o.count_a && count_b == o.count_b && count_c == o.count_c &&
         end_time == o.end_time && counter_flags == o.counter_flags &&
         icon_b_angle == o.icon_b_angle && is_stunt_kind == o.is_stunt_kind &&
         icon_c == o.icon_c && icon_b == o.icon_b && result == o.result;
}

// Only a present summary is compared in full. In another state the remaining fields are ignored,
// provided that both sides have the same state.
bool hud_summary_equal(const assets::LapSummary& a, const assets::LapSummary& b) {
  if (a.state != b.state) return false;
  return a.state != SUMMARY_PRESENT || a == b;
}

// Decides whether hud_view_update writes HudView. A field left out of this list could change
// without the new value reaching the screen until some other field changed too.
bool PlayerHud::operator==(const PlayerHud& o) const {
  return stunt_score == o.stunt_score && race == o.race && stunt == o.stunt &&
         hud_summary_equal(summary, o.summary) && msg_timer == o.msg_timer &&
         msg_length == o.msg_length && race_clock == o.race_clock && cross_on == o.cross_on &&
         cross_value == o.cross_value && cross_dir == o.cross_dir &&
         intro_name_on == o.intro_name_on && intro_name == o.intro_name &&
         finished == o.finished && race_mode == o.race_mode && lap == o.lap && laps == o.laps &&
         place == o.place && badge_semi == o.badge_semi;
}

// ---- snapshots ---------------------------------------------------------------------------------

StuntScorePanel hud_snapshot_stunt_score(const sim::SimSession& s, std::uint8_t index) {
  // The kart is looked up before the test for a hidden panel, so a wrong index is a fault in every
  // mode and not just in the modes that show the score.
  const sim::KartState& k = kart_of(s, index);
  StuntScorePanel p;
  if (course_kind(s) != KIND_GATES || race_over(s) != 0 || (hud_flags(s) & FLAG_SPECIAL) != 0)
    return p;
  p.valid = 1;
  p.score = gate_score(s, k);
  return p;
}

RacePanel hud_snapshot_race(const sim::SimSession& s, std::uint8_t index, std::uint8_t course) {
  const sim::KartState& k = kart_of(s, index);
  RacePanel p;
  const std::uint16_t flags = hud_flags(s);
  // The challenge flag must be 0 here and in hud_snapshot_stunt_score, while hud_snapshot_stunt
  // needs it to be set. The stunt panel therefore cannot be present together with either of the
  // others.
  const bool shown = (course_kind(s) == KIND_RACE || (flags & FLAG_RACE_PANEL) != 0) &&
                     race_over(s) == 0 && course != COURSE_TITLE &&
                     race_mode(s) != MODE_CHICKEN && (flags & FLAG_SPECIAL) == 0;
  if (!shown) return p;
  p.valid = 1;
  p.time_flags = sim::kart_i32(k, K_TIME_FLAGS);
  p.time = sim::kart_i32(k, K_RACE_TIME);
  p.record_time = s.race.record_lap;
  p.clock = s.race.race_clock;
  p.gain = sim::kart_i16(k, K_GAIN);
  p.loss = sim::kart_i16(k, K_LOSS);
  p.score = sim::kart_i16(k, K_SCORE);
  p.mode_flags = flags;
  // The rivals are the last karts of the list, never more than the list holds.
  const std::int16_t rival_count = s.race.extra_karts;
  // The count is held to three and to the karts after the first, then taken from the end of the
  // list. With 5 karts and 2 rivals, list is 4 and n is 2, so the indices are 1 + 4 - 2 = 3 and
  // then 4. A zero or negative count leaves rival_count as it was.
  if (rival_count > 0) {
    const std::size_t list = kart_list_len(s);
    const std::size_t n = std::min({static_cast<std::size_t>(rival_count), std::size_t{3}, list});
    for (std::size_t i = 0; i < n; ++i)
      p.rivals[i] = sim::kart_i16(s.karts[1 + list - n + i], K_LOSS);
    p.rival_count = static_cast<std::uint8_t>(n);
  }
  p.count_b = sim::kart_u8(k, K_KNOCKOUTS);
  p.badge_place = sim::kart_u8(k, K_SHOWN_PLACE);
  p.place = sim::kart_u8(k, K_PLACE);
  // The course number cut to a byte, used as the key into the table of keyed start messages. A
  // course without an entry shows no message.
  p.msg_key = static_cast<std::uint8_t>(s.race.course);
  return p;
}

// Reads the first kart only, so this panel exists for the one-player HUD; hud_player_snapshot
// leaves it out. It stays absent unless the challenge flag is set, and on the title course.
StuntPanel hud_snapshot_stunt(const sim::SimSession& s, std::uint8_t course) {
  const sim::KartState& k = kart_of(s, 0);
  StuntPanel p;
  if (race_over(s) == 0 || course == COURSE_TITLE) return p;
  const sim::items::ItemState& items = s.race.item_block;
  const std::uint16_t counter_flags =
      static_cast<std::uint16_t>(s.race.item_word | s.race.challenge.bits);
  // A negative cycle index counts as 0 before it becomes unsigned. The entry is then 48 plus the
  // index, so index 3 looks at pickup 51.
  const auto c = static_cast<std::size_t>(std::max<std::int8_t>(s.race.cycle_index, 0));
  const std::size_t entry = STUNT_PICKUP_BASE + c;
  const std::uint8_t total_c = items.token_count;
  // The bounds test comes before the access to the pickup, so a short list means no spot. Flag
  // 0x04 also ends the counters column after two counters, so the third count and its spot on the
  // map disappear together.
  const bool allowed = (counter_flags & 0x04) == 0 && total_c != 0 &&
                       entry < items.pickups.size() && items.pickups[entry].state == PICKUP_PLACED;
  // From here on the panel counts as present: 0 stands for no extra spot, and it is raised to 1
  // below when the pickup is placed and the index is within the course's count.
  p.extra_on = 0;
  if (c < total_c && allowed) {
    // The pickups hold the stunt entries in world units / 32, as the gate progress takes them.
    const sim::items::Pickup& e = items.pickups[entry];
    p.extra_on = 1;
    p.extra_x = static_cast<std::uint32_t>(e.x);
    p.extra_z = static_cast<std::uint32_t>(e.z);
    p.special_position =
        static_cast<std::uint32_t>(sim::stunt_hud_state(s.world.stunt, s.world.tables, e.x, e.z));
  }
  // This score feeds the progress bar alone, which needs the gates, position, markers and flags.
  // The times and places are cleared because the bar does not read them, and they would otherwise
  // take part in the comparison of panels.
  if (course_kind(s) == KIND_GATES && sim::stunt_gates_passed(s.world.stunt) != 0) {
    p.score_on = 1;
    p.score = gate_score(s, k);
    p.score.time = 0;
    p.score.time_flags = 0;
    p.score.record_time = 0;
    p.score.split_base = 0;
    p.score.place = 0;
    p.score.badge_place = 0;
  }
  // What is left to do: a course total of 12 with 5 done gives 7. The subtraction is in signed 32
  // bits, so a done count above the total shows as negative and does not wrap.
  p.count_a = std::int32_t{items.box_count} - sim::kart_u8(k, K_DONE_A);
  p.count_b = std::int32_t{items.charge_count} - sim::kart_u8(k, K_DONE_B);
  p.count_c = std::int32_t{total_c} - sim::kart_u8(k, K_DONE_C);
  p.end_time = s.race.kind_word;
  p.counter_flags = counter_flags;
  p.icon_b_angle = ICON_B_ANGLE;
  p.is_stunt_kind = course_kind(s) == KIND_GATES ? 1 : 0;
  p.icon_c = static_cast<std::uint8_t>(s.race.course);
  p.icon_b = sim::kart_u8(k, K_ICON_B);
  p.result = s.race.challenge.event_code;
  return p;
}

// Absent until the kart has finished. The summary is then built from the kart's own record and
// that of the kart in place 1. If no row has place 1, the own kart serves as the leader.
assets::LapSummary hud_snapshot_standings(const sim::SimSession& s, std::uint8_t index) {
  const sim::KartState& own = kart_of(s, index);
  assets::LapSummary absent{.state = SUMMARY_ABSENT};
  if (sim::kart_u8(own, K_FINISHED) == 0) return absent;
  const std::uint8_t laps = clamp_laps(s);
  const std::vector<sim::StandingEntry> rows = sim::session_standings(s);
  const sim::KartState* leader = &own;
  for (const sim::StandingEntry& row : rows) {
    if (row.place != 1) continue;
    if (row.slot >= s.karts.size())
      base::fatal(fmt::format("standings row of kart {} with {} karts", row.slot, s.karts.size()));
    leader = &s.karts[row.slot];
    break;
  }
  assets::LapSummary sum = assets::kart_lap_summary(record_of(own), record_of(*leader), laps);
  // Smallest positive best lap in the standings, with 0 meaning that no kart has one. In that case
  // the highlight fails too, since a positive lap cannot be at most 0. Laps equal to the best are
  // highlighted as well.
  std::int32_t best = 0;
  for (const sim::StandingEntry& row : rows)
    if (row.best_lap > 0 && (best == 0 || row.best_lap < best)) best = row.best_lap;
  sum.highlight = (hud_flags(s) & FLAG_NO_HIGHLIGHT) == 0 && sum.best_lap > 0 &&
                          sum.best_lap <= static_cast<std::uint32_t>(best)
                      ? 1
                      : 0;
  sum.state = SUMMARY_PRESENT;
  sum.notice_timer = static_cast<std::int32_t>(result_time(s));
  if (intro_name_shown(s)) {
    sum.banner_name = static_cast<std::uint8_t>(intro_name(s));
    sum.banner_timer = static_cast<std::int32_t>(result_time(s));
  }
  if (MUSIC_LOCK == 0 && music_jingle_playing())
    sum.extra = static_cast<std::uint16_t>((EXTRA_BIT_A & 1) | ((EXTRA_BIT_B & 1) << 8));
  return sum;
}

// Takes the message timer, its length, the mode and the lap count from the frame, so
// hud_frame_fill has to run first in the tick. The stunt panel and the intro name keep their
// initial values here.
PlayerHud hud_player_snapshot(const sim::SimSession& s, const HudFrame& frame,
                              std::uint8_t index, std::uint8_t course) {
  const sim::KartState& k = kart_of(s, index);
  PlayerHud h;
  h.stunt_score = hud_snapshot_stunt_score(s, index);
  h.race = hud_snapshot_race(s, index, course);
  h.summary = hud_snapshot_standings(s, index);
  h.msg_timer = frame.msg_timer;
  h.msg_length = frame.msg_length;
  h.race_clock = static_cast<std::uint32_t>(s.race.race_clock);
  // The cross panel is on for as long as the message timer is not 0, negative values included.
  // hud_race_texts then decides whether it is drawn.
  if (frame.msg_timer != 0) {
    h.cross_on = 1;
    h.cross_value = sim::kart_u16(k, K_PRESSES);
    h.cross_dir = sim::kart_u8(k, K_START_BUTTON);
  }
  h.finished = sim::kart_u8(k, K_FINISHED) != 0 ? 1 : 0;
  h.lap = sim::kart_u8(k, K_LAP);
  h.place = sim::kart_u8(k, K_SHOWN_PLACE);
  h.badge_semi = sim::kart_u8(k, K_BADGE_SEMI);
  h.race_mode = frame.race_mode;
  h.laps = frame.laps;
  return h;
}

// Fills the tick's shared values for the first kart. The panels have to be taken before the last
// step, which looks at them to decide what becomes of the summary.
void hud_frame_fill(const sim::SimSession& s, HudFrame& frame, std::uint8_t course) {
  frame.msg_timer = static_cast<std::uint32_t>(s.race.countdown);
  frame.msg_length = static_cast<std::uint32_t>(s.race.start_window);
  frame.race_clock = static_cast<std::uint32_t>(s.race.race_clock);
  frame.valid = 1;
  frame.laps = clamp_laps(s);
  frame.race_mode = static_cast<std::uint8_t>(race_mode(s));
  frame.summary = hud_snapshot_standings(s, 0);
  frame.stunt_score = hud_snapshot_stunt_score(s, 0);
  frame.race = hud_snapshot_race(s, 0, course);
  frame.stunt = hud_snapshot_stunt(s, course);
  frame.intro_name_on = intro_name_shown(s) ? 1 : 0;
  frame.intro_name = static_cast<std::uint8_t>(intro_name(s));
  // A special panel replaces the lap summary. In result mode a bare summary remains, present but
  // holding just the notice timer, because the blinking result text needs it. In other modes it is
  // marked absent.
  if (panel_shown(frame)) {
    if (race_mode(s) == MODE_RESULT)
      frame.summary = assets::LapSummary{.notice_timer = static_cast<std::int32_t>(result_time(s)),
                                         .state = SUMMARY_PRESENT};
    else
      frame.summary = assets::LapSummary{.state = SUMMARY_ABSENT};
  }
}

// ---- views -------------------------------------------------------------------------------------

void hud_slot_animate(HudViewAnim& anim, std::int32_t t, std::int32_t step) {
  // Moves the two slot sizes towards opposite ends, swapping the targets every 60 counts of a
  // 120-count cycle. From 16 to 28 is 12 units: 12 calls at step 1, or 6 at step 2. A repeated
  // tick does nothing, and a tick that runs backwards, as after a restart, resets the sizes first.
  if (t == anim.last_tick) return;
  if (t < anim.last_tick) anim.slot_size = {SLOT_SMALL, SLOT_LARGE};
  const bool first_half = t % 120 < 60;
  const std::array<std::int16_t, 2> target =
      first_half ? std::array{SLOT_SMALL, SLOT_LARGE} : std::array{SLOT_LARGE, SLOT_SMALL};
  const std::int32_t s = std::max(step, 1);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int32_t size = anim.slot_size[i];
    // Each move is cut off at its target, so a step that does not divide the distance cannot
    // overshoot and set the size swinging around it.
    if (size < target[i])
      anim.slot_size[i] = static_cast<std::int16_t>(std::min<std::int32_t>(size + s, target[i]));
    else if (size > target[i])
      anim.slot_size[i] = static_cast<std::int16_t>(std::max<std::int32_t>(size - s, target[i]));
  }
  anim.last_tick = t;
}

// The records lie one after another from a fixed address, RECORD_SIZE bytes apart. The caller must
// keep the count within the table, since a read outside the captured memory is fatal.
std::vector<assets::MapMarker> ram_kart_markers(const sim::PsMem& ram, std::uint32_t count) {
  std::vector<assets::MapMarker> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    out.push_back(assets::map_marker(
        ram_slice(ram, RAM_KART_RECORDS + i * sim::RECORD_SIZE, sim::RECORD_SIZE)));
  return out;
}

ItemHudInput hud_item_input_from_ram(const sim::PsMem& ram) {
  ItemHudInput in;
  // The kart count is the sum of two halfwords, kept to 16 bits and then clamped to 1 .. 6. A sum
  // of 0 still gives one marker, and a wild value cannot run past the sixth record.
  const std::uint32_t karts =
      std::uint32_t{ram_u16(ram, RAM_KARTS_A)} + std::uint32_t{ram_u16(ram, RAM_KARTS_B)};
  in.markers = ram_kart_markers(ram, std::clamp<std::uint32_t>(karts & 0xFFFF, 1, 6));
  for (std::uint32_t i = 0; i < 9; ++i)
    in.camera_matrix[i] = static_cast<std::int16_t>(ram_u16(ram, RAM_CAMERA + 2 * i));
  in.frame_counter = ram_u32(ram, RAM_FRAME_COUNTER);
  in.icon_counter = ram_u32(ram, RAM_ICON_COUNTER);
  // The captured sizes are used as they stand, so hud_slot_animate plays no part on this path.
  in.slot_sizes = {static_cast<std::int16_t>(ram_u16(ram, RAM_SLOT_SIZES)),
                   static_cast<std::int16_t>(ram_u16(ram, RAM_SLOT_SIZES + 2))};
  in.race_clock = ram_u32(ram, RAM_RACE_CLOCK);
  in.msg_timer = ram_u32(ram, RAM_MSG_TIMER);
  in.race_mode = ram_u8(ram, RAM_RACE_MODE);
  in.course = ram_u8(ram, RAM_COURSE);
  in.view = static_cast<std::int16_t>(ram_u16(ram, RAM_VIEW));
  in.banner_slide = static_cast<std::int8_t>(ram_u8(ram, RAM_BANNER_SLIDE));
  in.banner_timer = ram_u16(ram, RAM_BANNER_TIMER);
  in.banner_owner = ram_u8(ram, RAM_BANNER_OWNER);
  const std::span<const std::uint8_t> rec = ram_slice(ram, RAM_KART_RECORDS, sim::RECORD_SIZE);
  in.record.assign(rec.begin(), rec.end());
  in.player_count = std::max<std::uint64_t>(ram_u16(ram, RAM_PLAYER_COUNT), 1);
  in.hud_flags = ram_u16(ram, RAM_HUD_FLAGS);
  // Read only under the flag, so the special actor's memory is not looked at in modes that have
  // none.
  if ((in.hud_flags & FLAG_SPECIAL) != 0) {
    in.special_present = 1;
    in.special_x = ram_u32(ram, RAM_SPECIAL_X);
    in.special_z = ram_u32(ram, RAM_SPECIAL_Z);
    in.special_progress = ram_u32(ram, RAM_SPECIAL_PROGRESS);
  }
  return in;
}

// Joins the tick's HudFrame, the kart record and, in a capture, the emulated memory into one
// PlayerHud. Without a record it returns early and the HUD already shown stays as it was.
void hud_view_update(engine::World& world) {
  const RaceRes& race = world.resource<RaceRes>();
  if (!race.record) return;
  const std::vector<std::uint8_t>& rec = *race.record;
  assets::hud_check_kart_record(rec);
  const HudFrame& frame = world.resource<HudFrame>();
  PlayerHud h;
  h.msg_timer = frame.msg_timer;
  h.msg_length = frame.msg_length;
  h.race_mode = frame.race_mode;
  h.laps = frame.laps;
  // Before hud_frame_fill has marked the frame valid, the clock is taken from the kart record
  // itself. A capture's RAM overrides either one below.
  h.race_clock = frame.valid == 1 ? frame.race_clock
                                  : static_cast<std::uint32_t>(assets::kart_race_clock(rec));
  // A captured frame shows its own timers, mode, laps and clock in place of the tick's. The length
  // passes through a signed halfword, so 0xFFFF is kept as the bit pattern of -1 and later
  // compares as negative.
  if (const std::optional<sim::PsMem> ram = capture_ram(world)) {
    h.msg_timer = ram_u32(*ram, RAM_MSG_TIMER);
    h.msg_length = static_cast<std::uint32_t>(
        std::int32_t{static_cast<std::int16_t>(ram_u16(*ram, RAM_MSG_LENGTH))});
    h.race_mode = ram_u8(*ram, RAM_RACE_MODE);
    h.laps = static_cast<std::uint8_t>(ram_u16(*ram, RAM_LAPS));
    h.race_clock = ram_u32(*ram, RAM_RACE_CLOCK);
  }
  h.lap = rec[K_LAP];
  h.badge_semi = rec[K_BADGE_SEMI];
  h.finished = rec[K_FINISHED] != 0 ? 1 : 0;
  h.place = rec[K_SHOWN_PLACE];
  // The cross panel follows the tick's message even when the capture's timer is shown.
  if (frame.msg_timer != 0) {
    h.cross_on = 1;
    // The press count is put together from two bytes, low byte first, because the record is a
    // plain byte array here and not a session kart.
    h.cross_value = static_cast<std::uint16_t>(rec[K_PRESSES] | (rec[K_PRESSES + 1] << 8));
    h.cross_dir = rec[K_START_BUTTON];
  }
  h.stunt_score = frame.stunt_score;
  h.race = frame.race;
  h.stunt = frame.stunt;
  h.summary = frame.summary;
  h.intro_name_on = frame.intro_name_on;
  h.intro_name = frame.intro_name;
  // Readers react to a change of HudView: write it only when the HUD's content changed.
  const HudView& shown = world.resource<HudView>();
  if (shown.hud && *shown.hud == h) return;
  world.resource_mut<HudView>().hud = std::move(h);
}

// Gives ItemHudView its input from one of three sources: captured RAM, a live session or a replay
// record. The animation state is local to this system and carries the slot sizes from one call to
// the next. A capture run returns before the other sources are considered.
void hud_item_view_update(engine::World& world) {
  HudViewAnim& anim = world.local<HudViewAnim>();
  if (capture_run(world)) {
    // A captured frame without RAM keeps the last frame's input.
    if (const std::optional<sim::PsMem> ram = capture_ram(world))
      world.resource_mut<ItemHudView>().input = hud_item_input_from_ram(*ram);
    return;
  }
  const RaceRes& race = world.resource<RaceRes>();
  std::optional<ItemHudInput> in;
  if (const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source))
    in = item_input_live((*live)->session, anim);
  else
    in = item_input_replay(race, anim);
  world.resource_mut<ItemHudView>().input = std::move(in);
}

// Builds the two-player HUD or removes it. Its presence is what makes hud_frame_list choose the
// two-player layout, so it must go as soon as the second camera, the second player or the item
// input is missing. It uses the input that hud_item_view_update wrote, so it has to run after it.
void hud_split_update(engine::World& world) {
  const RaceRes& race = world.resource<RaceRes>();
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source);
  const ItemHudView* view = world.get_resource<ItemHudView>();
  // The race source may hold another alternative or an empty pointer; both end up as a null
  // session here, so the condition below has one case to test.
  const sim::SimSession* s = live != nullptr && *live != nullptr ? &(*live)->session : nullptr;
  if (s == nullptr || !s->camera2 || view == nullptr || !view->input || s->race.players < 2 ||
      kart_list_len(*s) == 0) {
    world.remove_resource<SplitHud>();
    return;
  }
  const HudFrame& frame = world.resource<HudFrame>();
  const std::uint8_t course = courses_current_row().id;
  SplitHud split;
  // Both halves start from the first player's input, so they share the markers, counters and slot
  // sizes. For the second player, only the kart record and the camera matrix are replaced. The
  // kart_list_len test above guarantees that karts[1] exists.
  split.items[0] = *view->input;
  split.items[1] = *view->input;
  split.items[1].record.assign(s->karts[1].bytes.begin(), s->karts[1].bytes.end());
  split.items[1].camera_matrix = s->camera2->race_camera.matrix;
  split.players[0] = hud_player_snapshot(*s, frame, 0, course);
  split.players[1] = hud_player_snapshot(*s, frame, 1, course);
  if (race_mode(*s) == MODE_RESULT) {
    split.result_on = 1;
    split.result_time = result_time(*s);
  }
  split.team_byte = s->race.chicken.catch_target;
  world.insert_resource(std::move(split));
}

// Gives every boot fresh, empty HUD resources, so nothing from the previous race is drawn.
// SplitHud is removed and not reset, because its mere presence switches the layout.
void hud_setup(engine::World& world) {
  world.insert_resource(HudFrame{});
  world.insert_resource(HudView{});
  world.insert_resource(ItemHudView{});
  world.insert_resource(OverlayPrims{});
  world.remove_resource<SplitHud>();
}

// The order within a frame is views, split, projection, drawing. The projection must precede the
// drawing so that hud_update places its groups with the current extra width, and the split needs
// the item view of the same frame.
void hud_plugin(engine::App& app) {
  boot_register(app, hud_setup);
  app.add_system(engine::schedules::UPDATE, "hud_view_update", hud_view_update);
  app.add_system(engine::schedules::UPDATE, "hud_item_view_update", hud_item_view_update);
  app.add_system(engine::schedules::UPDATE, "hud_split_update", hud_split_update)
      .after("hud_view_update")
      .after("hud_item_view_update");
  app.add_system(BOOT_SCHEDULE, "hud_load_tables", hud_load_tables).after("scene_load");
  app.add_system(engine::schedules::UPDATE, "hud_projection_update", hud_projection_update)
      .after("hud_split_update");
  app.add_system(engine::schedules::UPDATE, "hud_update", hud_update)
      .after("hud_projection_update");
}

// ---- race texts and panels ----------------------------------------------------------------

namespace {

using assets::HudSprite;

constexpr std::uint8_t RACE_MODE_RACE = 1;
constexpr std::uint8_t RACE_MODE_RESULT = 10;
// The summary state in which hud_race_texts draws no results panel.
constexpr std::uint8_t SUMMARY_NONE = 2;
// Times from this many ticks on (ten minutes) are shown as "no time".
constexpr std::int32_t NO_TIME_FROM = 180000;

void append(std::vector<HudSprite>& out, std::vector<HudSprite> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A text centred on (x, y) in the opaque blend.
void text_at(std::vector<HudSprite>& out, const assets::HudTables& t, std::string_view text,
             std::int32_t x, std::int32_t y, std::uint8_t align, std::uint8_t font,
             std::uint8_t palette) {
  append(out, assets::hud_text(t, text, x, y, align, font, palette, assets::HUD_OPAQUE));
}

// A value text centred on (x, y) with its label right-aligned left of it; returns the value's
// width so a caller can place more to its right.
std::int32_t value_with_label(std::vector<HudSprite>& out, const assets::HudTables& t,
                              std::string_view value, std::uint8_t value_palette,
                              std::string_view label, std::int32_t x, std::int32_t y) {
  // The value is centred on x and the label ends 8 units left of it. With x at 256 and a value 60
  // wide, the label's right edge is at 256 - 30 - 8 = 218.
  auto layout = assets::hud_text_alt(t, value, x, y, 0, 0, value_palette, assets::HUD_OPAQUE);
  append(out, std::move(layout.sprites));
  text_at(out, t, label, x - layout.width / 2 - 8, y, assets::HUD_ALIGN_RIGHT, 2, 5);
  return layout.width;
}

// Every "%i" of `text` replaced by the decimal form of n.
std::string replace_count(std::string_view text, std::int64_t n) {
  // The text is scanned once and the digits go straight to the output, so inserted text is not
  // searched again. A "%" that is not followed by "i" is copied as it is.
  const std::string digits = fmt::format("{}", n);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'i') {
      out += digits;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An index past the table gives an empty text, so an unknown name leaves a gap in the line and
// causes no fault.
std::string_view name_of(const assets::HudTables& t, std::size_t index) {
  return index < t.names.size() ? std::string_view{t.names[index]} : std::string_view{};
}

// A remainder of 60 that is never negative: a negative one is raised by 60.
std::int32_t blink_phase(std::int32_t timer) {
  // C++ remainders keep the sign of the dividend: -5 % 60 is -5, which becomes 55 here. The
  // callers compare the phase with 45, and without the correction negative timers would always
  // pass.
  const std::int32_t r = timer % 60;
  return r < 0 ? r + 60 : r;
}

// The finished kart shows no lap line. The place badge is drawn half-blended during the first lap
// while badge_semi is set, and opaque otherwise. The lap is stored from 0, so lap 0 of 3 reads
// "1/3".
void lap_display(std::vector<HudSprite>& out, const assets::HudTables& t, const PlayerHud& hud) {
  if (hud.finished != 0) return;
  const std::uint8_t blend = hud.lap == 0 && hud.badge_semi != 0 ? 0 : assets::HUD_OPAQUE;
  assets::hud_place_badge_at(t, hud.place, 256, 32, blend, out);
  text_at(out, t, t.msg_b0200, 48, 210, assets::HUD_ALIGN_BOTTOM, 2, 5);
  text_at(out, t, fmt::format("{}/{}", hud.lap + 1, hud.laps), 48, 209, assets::HUD_ALIGN_TOP, 0,
          4);
}

}  // namespace

// Three stages follow from the timer: 0 is the running race, below the length is the start
// sequence, and at or above the length is the introduction. The results or the clock are added
// afterwards, whichever stage was drawn.
std::vector<HudSprite> hud_race_texts(const assets::HudTables& t, const PlayerHud& hud) {
  // The record holds the timers unsigned; the race texts compare their bit patterns signed.
  const auto timer = static_cast<std::int32_t>(hud.msg_timer);
  const auto length = static_cast<std::int32_t>(hud.msg_length);
  const bool racing = hud.race_mode == RACE_MODE_RACE;
  std::vector<HudSprite> out;
  if (timer == 0) {
    if (racing && length >= 1) lap_display(out, t, hud);
  } else if (timer < length) {
    // In a race, 135 and up shows the first message. From 119 down the start message blinks: 119 %
    // 30 = 29 shows it and 104 % 30 = 14 hides it. Nothing shows from 120 to 134, nor for negative
    // timers, whose remainder is not positive.
    if (racing && timer >= 135) {
      text_at(out, t, t.msg_b057c, 256, 210, 0, 1, 7);
    } else if (timer <= 119 && timer % 30 >= 15) {
      text_at(out, t, t.msg_b0340, 256, 210, 0, 1, 6);
    }
    if (racing) {
      if (hud.cross_on == 1) {
        append(out, assets::hud_cross_panel(
                        t, {.value = hud.cross_value, .selected = hud.cross_dir, .pulse = 0}, 60));
      }
      // A negative timer means the race is already on while the cross panel is still up, so the
      // lap display joins it. The timer == 0 branch covers the time after that.
      if (timer < 0) lap_display(out, t, hud);
    }
  } else if (racing) {
    if (hud.intro_name_on == 1) {
      text_at(out, t, fmt::format("{} {}", t.msg_b031c, name_of(t, hud.intro_name)), 256, 30, 0,
              1, 7);
    }
    // One lap has a text of its own. Other counts are put into the text that holds the "%i" mark.
    const std::string laps = hud.laps == 1 ? t.msg_b0450 : replace_count(t.msg_b0454, hud.laps);
    text_at(out, t, laps, 256, 210, 0, 1, 5);
  }
  if (hud.race_mode == RACE_MODE_RESULT || hud.finished != 0) {
    if (hud.summary.state != SUMMARY_NONE) {
      append(out, hud_results_panel(t, hud, hud.summary, 256, 120, false));
    }
  } else if (racing && timer == 0) {
    text_at(out, t, assets::hud_race_clock_text(static_cast<std::int32_t>(hud.race_clock)), 256,
            210, 0, 0, 4);
  }
  return out;
}

// Three lines, 17 units apart: best lap, total time, and the plus and minus counts. `compact` is
// for the two-player halves and leaves out the texts at fixed screen rows 30 and 210, which belong
// to the whole screen.
std::vector<HudSprite> hud_results_panel(const assets::HudTables& t, const PlayerHud& hud,
                                         const assets::LapSummary& summary, std::int32_t x,
                                         std::int32_t y, bool compact) {
  std::vector<HudSprite> out;
  if (summary.best_lap == 0) {
    text_at(out, t, t.msg_b0210, x, y, 0, 0, 4);
  } else {
    // A highlighted best lap switches between palettes 7 and 4 with bit 0x10 of the blink word, so
    // it changes every 16 counts.
    const bool lit = summary.highlight != 0 && (summary.blink_word & 0x10) == 0;
    value_with_label(out, t,
                     assets::hud_race_time_text(static_cast<std::int32_t>(summary.best_lap), false),
                     lit ? 7 : 4, t.msg_b0354, x, y);
  }
  // The total is shown only once the laps done equal the laps to do; before that, a fixed text
  // takes its line. The width returned for the total places the gap to the leader 8 units right of
  // it, and the winner has no gap text.
  if (hud.lap == hud.laps) {
    const std::int32_t w = value_with_label(
        out, t, assets::hud_race_time_text(summary.total, false), 4, t.msg_b0214, x, y + 17);
    if (summary.place > 1) {
      // Totals wrap as the game's sums do.
      const auto behind = static_cast<std::int32_t>(static_cast<std::uint32_t>(summary.total) -
                                                    static_cast<std::uint32_t>(summary.leader_total));
      text_at(out, t, assets::hud_race_time_text(behind, true), x + w / 2 + 8, y + 17,
              assets::HUD_ALIGN_LEFT, 2, 7);
    }
  } else {
    text_at(out, t, t.msg_b0218, x, y + 17, 0, 0, 4);
  }
  value_with_label(out, t, fmt::format("+{} -{}", summary.plus, summary.minus), 4, t.msg_b0228, x,
                   y + 34);
  assets::hud_place_badge(hud.place, x, y, t, out);
  if (compact) return out;
  // The banner shows for 45 of each 60 counts. The winner's banner has the text before the name,
  // and the others have the name before a different text.
  if (summary.banner_name && blink_phase(summary.banner_timer) < 45) {
    const std::string_view name = name_of(t, *summary.banner_name);
    const std::string banner = summary.place == 1 ? fmt::format("{} {}", t.msg_b0234, name)
                                                  : fmt::format("{} {}", name, t.msg_b0238);
    text_at(out, t, banner, 256, 30, 0, 0, 6);
  }
  if (summary.state != 0 && blink_phase(summary.notice_timer) < 45) {
    text_at(out, t, t.msg_b0284, 256, 210, 0, 0, 4);
  }
  return out;
}

std::vector<HudSprite> hud_stats_panel(const assets::HudTables& t, const RacePanel& panel,
                                       std::int32_t x, std::int32_t y, std::uint8_t flag) {
  std::vector<HudSprite> out;
  // Three phases of 60 ticks each; a negative remainder stays in the first.
  const std::int32_t r = panel.time_flags % 180;
  // Counts 0 to 59 show gain and loss, 60 to 119 the score and 120 to 179 count_b. A whole cycle
  // takes 180 ticks of time_flags.
  if (r <= 59) {
    value_with_label(out, t, fmt::format("+{} -{}", panel.gain, panel.loss), 4, t.msg_b021c, x, y);
  } else if (r >= 120) {
    value_with_label(out, t, fmt::format("{}", panel.count_b), 4, t.msg_b05b8, x, y);
  } else {
    value_with_label(out, t, assets::hud_signed_text(panel.score), 4, t.msg_b05bc, x, y);
  }
  assets::hud_place_badge(panel.badge_place, x, y, t, out);
  // From 180000 on, the time line gives way to the "no time" text. Otherwise the time is drawn
  // unless `flag` is 1, in which case it is drawn for place 1 alone; the two-player HUD passes 1.
  // A first place that equals the record, with no mode flags set, flashes in palette 7.
  if (panel.time >= NO_TIME_FROM) {
    text_at(out, t, t.msg_b0258, x, y + 18, 0, 0, 4);
  } else if (flag != 1 || panel.place == 1) {
    const bool record = panel.place == 1 && panel.mode_flags == 0 &&
                        panel.time == panel.record_time && (panel.time_flags & 0x10) == 0;
    value_with_label(out, t, assets::hud_race_time_text(panel.time, false), record ? 7 : 4,
                     t.msg_b0264, x, y + 17);
  }
  return out;
}

// ---- item slots and item box --------------------------------------------------------------

namespace {

using assets::HudPrim;

constexpr std::uint32_t K_BOX_SLIDE = 1150;
constexpr std::uint32_t K_LEVEL_BAR = 1162;
// Two icon bytes per slot, the primary first: slot 0 uses 1232 and 1233, slot 1 uses 1234 and
// 1235. The states that follow are one byte per slot.
constexpr std::uint32_t K_SLOT_ICONS = 1232;
constexpr std::uint32_t K_SLOT_STATES = 1236;
constexpr std::uint32_t K_SLOT_SWAP = 1239;
constexpr std::uint8_t SLOT_EMPTY = 255;
constexpr std::uint8_t ICON_NONE = 255;

std::int16_t record_i16(std::span<const std::uint8_t> r, std::uint32_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

void push_quad(std::vector<HudPrim>& out, const std::optional<assets::Quad>& q) {
  if (q) out.emplace_back(*q);
}

// An opaque sprite at neutral colour with its texels as large as it is drawn.
HudSprite opaque_sprite(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::uint8_t u, std::uint8_t v, std::uint8_t page, std::uint16_t palette) {
  // The texel size equals the drawn size, so there is no scaling. A colour of 0x80 leaves the
  // texture as it is, since 128 stands for 1 when the colour is applied. Blend 3 without `semi`
  // means opaque here.
  return {.x = x, .y = y, .w = w, .h = h, .uw = w, .vh = h, .palette = palette, .u = u, .v = v,
          .tpage = page, .r = 0x80, .g = 0x80, .b = 0x80, .abr = 3};
}

// A full turn is 4096 units, made in 64 frames of 64 units each: frame 16 gives 1024, a quarter
// turn. The mask keeps the angle below 4096 for a counter of any size.
std::uint32_t spin_angle(std::uint32_t frame_counter) { return (frame_counter & 63) << 6; }

}  // namespace

std::vector<HudPrim> item_slots(const assets::HudItemTables& t, const ItemHudInput& input,
                                std::int32_t y) {
  const std::span<const std::uint8_t> r = input.record;
  assets::hud_check_kart_record(r);
  // The low bit tells which slot has which size: slot i takes size i ^ swap, so changing the bit
  // exchanges the large and the small slot without moving their contents.
  const std::uint8_t swap = r[K_SLOT_SWAP] & 1;
  // The animation counter is held unsigned; the icons read its bit pattern signed.
  const auto counter = static_cast<std::int32_t>(input.frame_counter);
  std::vector<HudPrim> out;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::int32_t size = input.slot_sizes[i ^ swap];
    const std::uint8_t state = r[K_SLOT_STATES + i];
    const std::int32_t slot_y = i == 0 ? y - 14 : y + 14;
    std::uint8_t blend = assets::HUD_OPAQUE;
    // An empty slot skips the icons and keeps an opaque box. A filled one draws its icons first
    // and then a half-blended box; entries earlier in the list are drawn in front, so the box lies
    // behind them.
    if (state != SLOT_EMPTY) {
      const std::uint8_t primary = r[K_SLOT_ICONS + 2 * i];
      const std::uint8_t secondary = r[K_SLOT_ICONS + 2 * i + 1];
      const auto icon = [&](std::uint8_t id, bool opaque) {
        if (id != ICON_NONE) push_quad(out, assets::hud_slot_icon(t, counter, slot_y, id, size, opaque));
      };
      // States from 4 up, except 64, 253 and 254, show both icons in the non-opaque form, the
      // secondary one in front. The remaining states show the primary icon alone and opaque. An
      // icon id of 255 draws nothing.
      if (state >= 4 && state != 253 && state != 254 && state != 64) {
        icon(secondary, false);
        icon(primary, false);
      } else {
        icon(primary, true);
      }
      // The state is compared as a signed byte, so 8 to 127 leave the box out, while 128 to 254
      // are negative and keep it. State 64, for instance, shows an opaque icon and no box.
      if (static_cast<std::int8_t>(state) > 7) continue;  // the slot is busy: no box
      blend = 0;
    }
    push_quad(out, assets::hud_prim(t, 48, slot_y, static_cast<std::int16_t>(size / 2),
                                    static_cast<std::int16_t>(size / 2), 0, 0, 192, 128, 55, 55,
                                    assets::HUD_NEUTRAL, 21, 11, blend));
  }
  return out;
}

std::vector<HudPrim> item_box(const assets::HudItemTables& t, const ItemHudInput& input,
                              std::int32_t y) {
  const std::span<const std::uint8_t> r = input.record;
  assets::hud_check_kart_record(r);
  // The slide moves the two parts in opposite directions: the item quad sits at 464 + slide and
  // the level bar's frame at 543 - slide. A slide of 20 puts them at 484 and 523.
  const std::int32_t slide = record_i16(r, K_BOX_SLIDE);
  const std::uint8_t swap = r[K_SLOT_SWAP] & 1;
  const std::int32_t x = 464 + slide;
  const std::uint32_t angle = spin_angle(input.frame_counter);
  std::vector<HudPrim> out;
  // The glow table holds four values per glow: red, green, blue and a scale. The drawn extent is
  // the slot size times the scale over 512, so a scale of 512 gives the slot size itself.
  for (std::size_t g = 0; g < 2; ++g) {
    const std::int64_t scale = t.glows[4 * g + 3];
    const auto half = static_cast<std::int16_t>(input.slot_sizes[swap] * scale / 512);
    const std::uint32_t colour = (static_cast<std::uint32_t>(t.glows[4 * g] & 0xFF)) |
                                 (static_cast<std::uint32_t>(t.glows[4 * g + 1] & 0xFF) << 8) |
                                 (static_cast<std::uint32_t>(t.glows[4 * g + 2] & 0xFF) << 16);
    // The second glow turns against the first.
    push_quad(out, assets::hud_prim(t, x, y - 14, half, half, 0, g == 0 ? angle : angle ^ 0xFFF,
                                    160, 192, 31, 31, colour, 21, 14, 0x20));
  }
  // The item quad uses the size the glows do not use, so one grows while the other shrinks. Widths
  // are stretched by 512 / 320. At size 28, a is 18 and reaches 28 units to each side, and b is
  // 13, making a quad of 56 x 26.
  const std::int32_t s = input.slot_sizes[1 - swap];
  const std::int32_t a = s * 64 / 96;
  const std::int32_t left = x - a * 512 / 320;
  const std::int32_t right = x + a * 512 / 320;
  const std::int32_t b = s * 45 / 96;
  const std::int32_t top = y + 14 - b;
  const std::int32_t bottom = y + 14 + b;
  // The quad is dropped when it lies wholly outside the 512 x 240 screen, which happens while the
  // box is slid far out. A partly visible quad is kept.
  if (!(left > 511 || right < 0 || top >= 240 || bottom < 0)) {
    out.emplace_back(assets::Quad{
        .corners = {{{left, top}, {right, top}, {left, bottom}, {right, bottom}}},
        .uvs = {{{64, 128}, {127, 128}, {64, 172}, {127, 172}}},
        .palette = 9, .tpage = 21, .r = 0x80, .g = 0x80, .b = 0x80, .abr = 3});
  }
  // This piece comes before the frame in the list and so lies in front of it. Blend 1 with `semi`
  // set adds its colour to what is behind.
  HudSprite glint = opaque_sprite(548 - slide, y - 19, 24, 35, 0, 192, 20, 12);
  glint.abr = 1;
  glint.semi = 1;
  out.emplace_back(glint);
  out.emplace_back(opaque_sprite(543 - slide, y - 19, 34, 37, 24, 192, 20, 12));
  const std::int32_t level = record_i16(r, K_LEVEL_BAR);
  // At level 12 the height would be 12 * 17 / 210 = 0, so lower levels draw nothing. Level 210
  // gives 17. Both the top edge and the texture row move with the height, so the bar's bottom and
  // its bottom texel row stay fixed as it fills.
  if (level > 12) {
    const std::int32_t h = level * 17 / 210;
    out.emplace_back(opaque_sprite(545 - slide, y + 17 - h, 30, h, 96,
                                   static_cast<std::uint8_t>(34 - h), 21, 3));
  }
  return out;
}

// ---- counters column and time panel -------------------------------------------------------

namespace {

constexpr std::int32_t COUNTERS_X = 48;
constexpr std::uint16_t COUNTERS_STOP_AFTER_TWO = 0x04;
constexpr std::uint16_t COUNTERS_NO_FIRST = 0x08;
constexpr std::uint16_t COUNTERS_NO_SECOND = 0x10;
constexpr std::size_t ICON_RECORD_SIZE = 8;

// Byte `at` of a HUD table, or `missing` past its end.
std::uint8_t table_byte_or(std::span<const std::uint8_t> table, std::size_t at,
                           std::uint8_t missing) {
  // Lets a short table give a tame default in place of a read past its end. The callers choose the
  // default for the field at hand, for example 4 for the size divisor.
  return at < table.size() ? table[at] : missing;
}

// A text in the opaque blend appended as Sprite primitives.
void push_text_prims(std::vector<HudPrim>& out, const assets::HudTables& ht, std::string_view text,
                     std::int32_t x, std::int32_t y, std::uint8_t align, std::uint8_t font,
                     std::uint8_t palette) {
  assets::hud_push_sprites(
      out, assets::hud_text(ht, text, x, y, align, font, palette, assets::HUD_OPAQUE));
}

}  // namespace

std::vector<HudPrim> counters_column(const assets::HudTables& ht, const assets::HudItemTables& t,
                                     const ItemHudInput& input, const StuntPanel& state) {
  std::vector<HudPrim> out;
  // The counters stack upwards from 210. With all three shown they stand at 210, 165 and 120; if
  // the first is hidden, the second takes 210 and the third 165.
  std::int32_t y = 210;
  if ((state.counter_flags & COUNTERS_NO_FIRST) == 0) {
    push_text_prims(out, ht, fmt::format("{}", state.count_a), COUNTERS_X, y, 0, 1, 7);
    out.emplace_back(assets::Quad{.corners = {{{26, 180}, {70, 180}, {26, 208}, {70, 208}}},
                                  .uvs = {{{192, 128}, {247, 128}, {192, 183}, {247, 183}}},
                                  .palette = 11,
                                  .tpage = 21,
                                  .r = 0x80,
                                  .g = 0x80,
                                  .b = 0x80,
                                  .abr = 3});
    y = 165;
  }
  if ((state.counter_flags & COUNTERS_NO_SECOND) == 0) {
    push_text_prims(out, ht, fmt::format("{}", state.count_b), COUNTERS_X, y, 0, 1, 6);
    const std::span<const std::uint8_t> records = t.icon_records;
    // The two low bits select one of four 8-byte icon records, so a larger value wraps round and
    // still finds a record.
    const std::size_t at = (state.icon_b & 3u) * ICON_RECORD_SIZE;
    const std::int32_t w = table_byte_or(records, at + 2, 1);
    const std::int32_t h = table_byte_or(records, at + 3, 1);
    // The size is the texel size times 56 over four times the divisor: 32 texels with divisor 4
    // give 32 * 56 / 16 = 112. A divisor of 0 is replaced, since it would divide by zero.
    const std::int32_t divisor = table_byte_or(records, at + 6, 4);
    const std::int32_t d = divisor == 0 ? 1 : divisor * 4;
    push_quad(out,
              assets::hud_prim(t, COUNTERS_X, y - 16, static_cast<std::int16_t>(w * 56 / d),
                               static_cast<std::int16_t>(h * 56 / d), 0, state.icon_b_angle,
                               table_byte_or(records, at, 1), table_byte_or(records, at + 1, 1),
                               w - 1, h - 1, assets::HUD_NEUTRAL, table_byte_or(records, at + 4, 1),
                               table_byte_or(records, at + 5, 1), assets::HUD_OPAQUE));
    y -= 45;
  }
  if ((state.counter_flags & COUNTERS_STOP_AFTER_TWO) != 0) return out;
  // The counter is held unsigned; the pulse reads its bit pattern signed.
  std::int32_t p = static_cast<std::int32_t>(input.frame_counter) % 33;
  if (p < 0) p += 33;
  const std::int64_t s = assets::hud_sine(t, static_cast<std::size_t>((p & 63) << 6));
  push_text_prims(out, ht, fmt::format("{}", state.count_c), COUNTERS_X, y, 0, 1, 5);
  const std::span<const std::uint8_t> sprites = t.course_sprites;
  const std::size_t at = std::size_t{state.icon_c} * assets::HUD_ITEM_COURSE_SPRITE_SIZE;
  const std::int32_t w = table_byte_or(sprites, at + 2, 0);
  const std::int32_t h = table_byte_or(sprites, at + 3, 0);
  push_quad(
      out, assets::hud_prim(t, COUNTERS_X, y - 16, static_cast<std::int16_t>(w * s / 49152),
                            static_cast<std::int16_t>(h * s / 49152), 0, 0,
                            table_byte_or(sprites, at, 1), table_byte_or(sprites, at + 1, 1), w - 1,
                            h - 1, assets::HUD_NEUTRAL, table_byte_or(sprites, at + 4, 1),
                            table_byte_or(sprites, at + 5, 1), assets::HUD_OPAQUE));
  return out;
}

std::vector<HudSprite> time_panel(const assets::HudTables& ht, const GateScore& score,
                                  std::int32_t x, std::int32_t y, bool compact) {
  std::vector<HudSprite> out;
  // Only the exact value 180000 counts as no time here. The compact form puts the text on its own
  // row with the place badge; the full form puts it at the top of the screen.
  if (score.time == NO_TIME_FROM) {
    if (compact) {
      text_at(out, ht, ht.msg_b0258, x, y, 0, 0, 7);
      assets::hud_place_badge(score.badge_place, x, y, ht, out);
    } else {
      text_at(out, ht, ht.msg_b0258, x, 30, 0, 1, 7);
    }
    return out;
  }
  // Palette 7 marks a time equal to the record. It needs the flags word to be 0, and it flashes
  // with bit 0x10 of time_flags; in other cases the time has palette 4.
  const bool plain =
      score.flags != 0 || score.time != score.record_time || (score.time_flags & 0x10) != 0;
  auto time = assets::hud_text_alt(ht, assets::hud_race_time_text(score.time, false), x, y, 0, 0,
                                   plain ? 4 : 7, assets::HUD_OPAQUE);
  const std::int32_t half = time.width / 2;
  append(out, std::move(time.sprites));
  text_at(out, ht, ht.msg_b0264, x - half - 8, y, assets::HUD_ALIGN_RIGHT, 2, 5);
  // From second place on, the difference to the split base stands right of the time: 9300 against
  // 9000 gives 300, which is one second at 180000 units to ten minutes.
  if (score.place >= 2) {
    // Times wrap as the game's subtraction does.
    const auto split = static_cast<std::int32_t>(static_cast<std::uint32_t>(score.time) -
                                                 static_cast<std::uint32_t>(score.split_base));
    text_at(out, ht, assets::hud_race_time_text(split, true), x + half + 8, y,
            assets::HUD_ALIGN_LEFT, 2, 7);
  }
  if (compact) {
    assets::hud_place_badge(score.badge_place, x, y, ht, out);
  } else {
    text_at(out, ht, ht.msg_b0580, x, 30, 0, 1, 5);
  }
  return out;
}

// ---- item-HUD race layer and gauges ---------------------------------------------------------

namespace {

constexpr std::uint32_t K_CONTROL_LOCK = offsetof(sim::KartRecord, control_lock);
constexpr std::uint16_t ITEM_FLAG_NO_ICONS = 0x10;
constexpr std::int32_t PORTRAIT_STEP = 64;

// A sprite of the gauges' page and palette row; positions kept to 16 bits.
HudSprite gauge_sprite(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::uint8_t u, std::uint8_t v, std::uint32_t colour, bool semi) {
  // `semi` sets the blend to 0 and marks the sprite half-transparent; otherwise blend 3 with no
  // mark makes it opaque. The colour is packed with red in the lowest byte.
  return {.x = assets::keep16(x),
          .y = assets::keep16(y),
          .w = w,
          .h = h,
          .uw = w,
          .vh = h,
          .palette = 3,
          .u = u,
          .v = v,
          .tpage = 21,
          .r = static_cast<std::uint8_t>(colour),
          .g = static_cast<std::uint8_t>(colour >> 8),
          .b = static_cast<std::uint8_t>(colour >> 16),
          .abr = semi ? std::uint8_t{0} : std::uint8_t{3},
          .semi = semi ? std::uint8_t{1} : std::uint8_t{0}};
}

// Wobbling portraits, bottom edges on y, from x on; the wobble index steps back 819 per icon so
// neighbours turn out of step.
void push_portraits(std::vector<HudPrim>& out, const assets::HudItemTables& t, std::int32_t x,
                    std::int32_t y, std::span<const std::uint8_t> characters,
                    std::uint32_t counter) {
  // The wobble runs a full turn in 32 counts. A step back of 819 is about a fifth of 4096, so five
  // neighbours are spread evenly over the cycle. The mask brings an unsigned underflow back into
  // range.
  std::uint32_t wobble = (counter & 31) * 128;
  for (const std::uint8_t c : characters) {
    // A negative sine becomes a large unsigned number, and the mask turns it into the equal angle
    // within a turn: -10 becomes 4086.
    const auto angle = static_cast<std::uint32_t>(assets::hud_sine(t, wobble) / 128) & 0xFFF;
    push_quad(out,
              assets::hud_prim(t, x, y, 16, 16, assets::HUD_ALIGN_BOTTOM, angle,
                               assets::hud_racer_row_byte(t, c, 18),
                               assets::hud_racer_row_byte(t, c, 19), 47, 47, assets::HUD_NEUTRAL,
                               assets::hud_racer_row_byte(t, c, 20), 0, assets::HUD_OPAQUE));
    x += PORTRAIT_STEP;
    wobble = (wobble - 819) & 0xFFF;
  }
}

}  // namespace

std::vector<HudPrim> hud_bar_quads(const ItemHudInput& input, std::int32_t x, std::int32_t y) {
  assets::hud_check_kart_record(input.record);
  const std::int32_t level = record_i16(input.record, K_CONTROL_LOCK);
  std::vector<HudPrim> out;
  // The fill sinks from the top as the level rises: level 0 leaves it 20 high, 500 leaves 10, 999
  // leaves 1, and from 1000 on it is gone. The texture row moves by the same amount, so the fill
  // is uncovered and not squeezed. It is listed first and so lies in front of the backing and the
  // frame.
  if (level <= 999) {
    const std::int32_t drop = level / 50;
    out.emplace_back(gauge_sprite(x - 13, y - 10 + drop, 26, 20 - drop, 226,
                                  static_cast<std::uint8_t>(44 + drop), assets::HUD_NEUTRAL,
                                  false));
  }
  // The tint colours the half-transparent backing only; the fill and the frame stay neutral.
  const std::uint32_t tint = input.gauge_tint ? (std::uint32_t{input.gauge_tint->red} |
                                                 (std::uint32_t{input.gauge_tint->green} << 8) |
                                                 (std::uint32_t{input.gauge_tint->blue} << 16))
                                              : assets::HUD_NEUTRAL;
  out.emplace_back(gauge_sprite(x - 13, y - 10, 26, 20, 226, 44, tint, true));
  out.emplace_back(gauge_sprite(x - 17, y - 12, 34, 24, 192, 40, assets::HUD_NEUTRAL, false));
  return out;
}

std::vector<HudPrim> hud_level_gauge(const assets::HudTables& ht, std::int16_t level,
                                     std::int32_t x, std::int32_t y) {
  std::vector<HudPrim> out;
  // A full level shows a single character in place of the gauge. Below that the fill is 16 high at
  // level 0, 8 at 500 and 1 at 999, and its bottom edge stays at y + 8.
  if (level >= 1000) {
    push_text_prims(out, ht, "_", x, y, 0, 0, 5);
    return out;
  }
  const std::int32_t h = 16 - level * 16 / 1000;
  out.emplace_back(gauge_sprite(x - 9, y + 8 - h, 18, h, 232, static_cast<std::uint8_t>(35 - h),
                                assets::HUD_NEUTRAL, false));
  out.emplace_back(gauge_sprite(x - 9, y - 8, 18, 16, 232, 19, assets::HUD_NEUTRAL, true));
  out.emplace_back(gauge_sprite(x - 12, y - 10, 24, 19, 232, 0, assets::HUD_NEUTRAL, false));
  return out;
}

std::vector<HudPrim> hud_racer_icons(const assets::HudItemTables& t, const ItemHudInput& input) {
  std::vector<HudPrim> out;
  const std::size_t n = input.markers.size();
  // Shown to a single player with at least one rival, unless the flag hides them. Marker 0 is the
  // player's own kart and is left out.
  if (input.player_count != 1 || n < 2 || (input.hud_flags & ITEM_FLAG_NO_ICONS) != 0) return out;
  std::vector<std::uint8_t> rivals;
  rivals.reserve(n - 1);
  for (std::size_t i = 1; i < n; ++i) rivals.push_back(input.markers[i].character);
  // The row is centred on x = 256: with 6 markers the five portraits start at 320 - 192 = 128 and,
  // 64 apart, end at 384.
  push_portraits(out, t, 320 - 32 * static_cast<std::int32_t>(n), 60, rivals, input.icon_counter);
  return out;
}

std::vector<HudPrim> hud_item_icons(const assets::HudItemTables& t, std::int32_t x, std::int32_t y,
                                    std::span<const std::uint8_t> characters,
                                    std::uint32_t counter) {
  std::vector<HudPrim> out;
  push_portraits(out, t, x, y - 1, characters, counter);
  return out;
}

std::vector<HudPrim> hud_flag_icons(const assets::HudItemTables& t,
                                    const assets::LapSummary& summary) {
  std::vector<HudPrim> out;
  if (!summary.extra) return out;
  // The icons move down to row 60 when a name banner takes row 30.
  const std::int32_t y = summary.banner_name ? 60 : 30;
  // The bit picks one of two texture columns: 0 gives -128, which is 128 as a byte, and 1 gives
  // -96, which is 160. The low byte of `extra` drives the right icon and the high byte the left
  // one.
  const auto flag_u = [](std::uint32_t bit) { return static_cast<std::uint8_t>(bit * 32 - 128); };
  const std::uint32_t b0 = *summary.extra & 0xFF;
  const std::uint32_t b1 = *summary.extra >> 8;
  push_quad(out, assets::hud_prim(t, 288, y, 16, 16, 0, 0, flag_u(b0), 192, 31, 31,
                                  assets::HUD_NEUTRAL, 20, 14, assets::HUD_OPAQUE));
  push_quad(out, assets::hud_prim(t, 224, y, 16, 16, 0, 0, flag_u(b1), 224, 31, 31,
                                  assets::HUD_NEUTRAL, 20, 14, assets::HUD_OPAQUE));
  return out;
}

// Separates the sprites that start left of x = 128 from everything else and keeps the order within
// both lists. Quads and other shapes go to `rest` wherever they stand. race_hud needs the split to
// place the left texts between the slots and the box.
HudLeftSplit hud_split_left(std::span<const HudPrim> prims) {
  HudLeftSplit split;
  for (const HudPrim& p : prims) {
    const auto* sprite = std::get_if<HudSprite>(&p);
    (sprite != nullptr && sprite->x < 128 ? split.left : split.rest).push_back(p);
  }
  return split;
}

// ---- item messages, banner and the item groups ----------------------------------------------

namespace {

constexpr std::uint32_t K_MSG_VALUE = 1092;
constexpr std::uint32_t K_BANNER_SLIDE = offsetof(sim::KartRecord, effect_time);
constexpr std::uint32_t K_GAUGE_ANGLE = offsetof(sim::KartRecord, aim_heading);
constexpr std::uint32_t K_BANNER_CHARACTER = offsetof(sim::KartRecord, item_effect);
constexpr std::uint32_t K_ITEM_BADGE = 1273;
constexpr std::uint32_t K_ITEM_MESSAGE = offsetof(sim::KartRecord, lap_banner);
constexpr std::uint32_t K_WRONG_WAY = offsetof(sim::KartRecord, wrong_way);
constexpr std::uint8_t NO_CHARACTER = 255;
constexpr std::uint8_t NO_MESSAGE = 255;
constexpr std::uint8_t MSG_SPINNER = 12;
constexpr std::uint8_t MSG_COUNT = 14;
constexpr std::uint8_t MSG_NOUN = 15;

void push_item_text(std::vector<HudPrim>& out, const assets::HudTables& ht, std::string_view text,
                    std::int32_t x, std::int32_t y, std::uint8_t font, std::uint8_t palette) {
  assets::hud_push_sprites(out, assets::hud_text(ht, text, x, y, 0, font, palette,
                                                 assets::HUD_OPAQUE));
}

std::string_view item_name(const assets::HudItemTables& t, std::size_t k) {
  return k < t.item_names.size() ? std::string_view{t.item_names[k]} : std::string_view{};
}

std::string number_prefix(const assets::HudItemTables& t, std::int16_t n) {
  return replace_count(n < 0 ? t.text_b0690 : t.text_b0694, n);
}

// The top bit is ignored, so a value of 0x80 alone shows no badge. item_messages uses the same
// test to leave out the gauge ring while the badge is up.
bool item_badge_shown(std::span<const std::uint8_t> r) { return (r[K_ITEM_BADGE] & 0x7F) != 0; }

std::vector<HudPrim> item_badge(const ItemHudInput& input) {
  if (!item_badge_shown(input.record)) return {};
  const std::int32_t y = input.msg_timer == 0 ? 48 : 168;
  return {opaque_sprite(237, y, 37, 24, 128, 64, 21, 6)};
}

void append_prims(std::vector<HudPrim>& out, const std::vector<HudPrim>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

void push_banner(std::vector<HudPrim>& out, const assets::HudTables& ht,
                 const assets::HudItemTables& t, const ItemHudInput& input, std::int32_t y) {
  const std::span<const std::uint8_t> r = input.record;
  // The owner sees a still text that blinks during the last 90 counts, 15 on and 15 off. Other
  // karts get the banner that slides across the screen.
  if (r[K_SLOT_SWAP] == input.banner_owner) {
    // The timer is held unsigned; the still banner reads its bit pattern signed.
    const std::int32_t timer = static_cast<std::int16_t>(input.banner_timer);
    if (timer <= 89 && timer % 30 < 15) push_item_text(out, ht, t.msg_b05b4, 256, y, 1, 5);
    return;
  }
  const std::uint8_t k = r[K_BANNER_CHARACTER];
  if (k == NO_CHARACTER) return;
  const std::int32_t v = record_i16(r, K_BANNER_SLIDE);
  // The slide value moves the text from left to right: 0 gives -256, 150 gives the screen centre
  // at 256 and 300 gives 768, beyond the right edge. It blinks with the same value, 15 on and 15
  // off.
  const std::int32_t x = assets::keep16(std::int64_t{v} * 1024 / 300 - 256);
  if (v % 30 <= 14) push_item_text(out, ht, t.msg_b05b4, x, y, 1, 7);
  // A zero in byte 21 of the racer's row means that the text slides alone. Otherwise a portrait
  // travels 160 units to each side of it.
  if (assets::hud_racer_row_byte(t, k, 21) == 0) return;
  const std::uint8_t u = assets::hud_racer_row_byte(t, k, 18);
  const std::uint8_t tv = assets::hud_racer_row_byte(t, k, 19);
  const std::uint8_t page = assets::hud_racer_row_byte(t, k, 20);
  push_quad(out, assets::hud_prim(t, x - 160, y, 24, 24, 0, 0, u, tv, 47, 47, assets::HUD_NEUTRAL,
                                  page, 0, assets::HUD_OPAQUE));
  // The right portrait faces the left one: its texture runs backwards.
  push_quad(out, assets::hud_prim(t, x + 160, y, 24, 24, 0, 0, static_cast<std::uint8_t>(u + 47),
                                  tv, -47, 47, assets::HUD_NEUTRAL, page, 0, assets::HUD_OPAQUE));
}

void push_message(std::vector<HudPrim>& out, const assets::HudTables& ht,
                  const assets::HudItemTables& t, const ItemHudInput& input, bool two_player,
                  std::int32_t y) {
  const std::span<const std::uint8_t> r = input.record;
  const std::uint8_t k = r[K_ITEM_MESSAGE];
  if (k == NO_MESSAGE) return;
  const std::int16_t n = record_i16(r, K_MSG_VALUE);
  const std::uint8_t font = two_player ? 0 : 1;
  // Counted messages take palette 7 for zero or negative values and palette 5 for positive ones.
  // The plain named messages below ignore this and use 5.
  const std::uint8_t palette = n <= 0 ? 7 : 5;
  switch (k) {
    case MSG_SPINNER: {
      const auto angle =
          static_cast<std::uint32_t>(assets::hud_sine(t, spin_angle(input.frame_counter)) / 128) &
          0xFFF;
      push_quad(out, assets::hud_prim(t, 256, y, 20, 20, 0, angle, 144, 144, 47, 47,
                                      assets::HUD_NEUTRAL, 9, 0, assets::HUD_OPAQUE));
      return;
    }
    // These three messages put the number before the item's name, and the sign chooses the prefix
    // text. MSG_NOUN does the same with one of two nouns, the first for -1, 0 and 1.
    case 10:
    case 11:
    case 13:
      push_item_text(out, ht, number_prefix(t, n) + std::string{item_name(t, k)}, 256, y, font,
                     palette);
      return;
    case MSG_NOUN:
      push_item_text(out, ht, number_prefix(t, n) + (std::abs(n) <= 1 ? t.msg_b0224 : t.msg_b0228),
                     256, y, font, palette);
      return;
    case MSG_COUNT:
      push_item_text(out, ht, n == 1 ? t.msg_b05b0 : replace_count(item_name(t, k), n), 256, y,
                     font, palette);
      return;
    // Another id is an index into the item names and shows the name without a number. An id past
    // the table draws nothing.
    default:
      if (k < t.item_names.size()) push_item_text(out, ht, t.item_names[k], 256, y, font, 5);
      return;
  }
}

}  // namespace

std::vector<HudPrim> item_messages(const assets::HudTables& ht, const assets::HudItemTables& t,
                                   const ItemHudInput& input, bool two_player,
                                   std::uint8_t player) {
  const std::span<const std::uint8_t> r = input.record;
  assets::hud_check_kart_record(r);
  const bool bottom = player != 0;
  // Each player's texts stay in that player's half of a split screen. With one player, the message
  // drops from 180 to 210 in mode 2.
  const std::int32_t banner_y = two_player ? (bottom ? 180 : 60) : 120;
  const std::int32_t gauge_y = two_player ? (bottom ? 148 : 28) : 60;
  const std::int32_t message_y =
      two_player ? (bottom ? 208 : 88) : (input.race_mode == 2 ? 210 : 180);
  std::vector<HudPrim> out;
  if (input.banner_slide != -1) push_banner(out, ht, t, input, banner_y);
  // The badge and the ring exclude each other, since the badge takes the ring's part of the
  // screen.
  if (!item_badge_shown(r)) {
    append_prims(out, hud_gauge_ring(ht, t, input, gauge_y, record_i16(r, K_GAUGE_ANGLE),
                                     two_player));
  }
  push_message(out, ht, t, input, two_player, message_y);
  return out;
}

std::vector<HudPrim> hud_gauge_ring(const assets::HudTables& ht, const assets::HudItemTables& t,
                                    const ItemHudInput& input, std::int32_t y,
                                    std::int32_t angle, bool two_player) {
  assets::hud_check_kart_record(input.record);
  const auto mode = input.race_mode;
  // The ring belongs to modes 1, 2, 7 and 20. In other modes nothing is drawn, the wrong-way text
  // below included.
  if (mode != 1 && mode != 2 && mode != 7 && mode != 20) return {};
  const auto a = static_cast<std::size_t>(angle & 0xFFF);
  const std::int64_t s = assets::hud_sine(t, a);
  const std::int64_t c = assets::hud_sine(t, a + 1024);
  std::vector<HudPrim> out;
  // The byte must count past 14 before the text appears. It is compared as signed, so values from
  // 128 up do not show it.
  if (static_cast<std::int8_t>(input.record[K_WRONG_WAY]) > 14) {
    push_item_text(out, ht, t.msg_ab448, 256, y, two_player ? 2 : 0, 7);
  }
  const bool through_camera = input.view < 7;
  std::array<assets::HudPoint, 8> points{};
  std::array<std::int64_t, 8> px{};
  std::array<std::int64_t, 8> py{};
  const auto& m = input.camera_matrix;
  for (std::size_t i = 0; i < 8; ++i) {
    // Turns the ring's flat outline by the angle; the cosine is the sine a quarter turn, 1024
    // units, further on. The projected form and the flat one both start from these two
    // coordinates.
    const std::int64_t along = (t.ring_z[i] * s + t.ring_x[i] * c) / 16384;
    const std::int64_t across = (t.ring_z[i] * c - t.ring_x[i] * s) / 16384;
    if (through_camera) {
      const std::int64_t wx = m[0] * along + m[2] * across;
      // The outline lies in a plane with no height, so the matrix's middle column is not needed.
      // Matrix entries have 4096 for 1, and the added 768 sets the ring that far in front of the
      // eye before the perspective division.
      const std::int64_t wy = m[3] * along + m[5] * across;
      const std::int64_t wz = m[6] * along + m[8] * across;
      const std::int64_t d = wz / 4096 + 768;
      if (d != 0) {  // a point on the eye's plane stays at the ring's centre
        px[i] = assets::keep16(wx / 4096 * 65536 / (320 * d));
        py[i] = assets::keep16(128 * (wy / 4096 + 384) / d);
      }
    } else {
      // The flat ring, for views 7 and up, divides x by 160 and y by 256. That ratio of 1.6 is the
      // same stretch of 512 to 320 used for the other item shapes. Two players get a ring two
      // thirds the size.
      const std::int64_t k = two_player ? 10 : 15;
      points[i] = {static_cast<std::int32_t>(along * k / 160),
                   static_cast<std::int32_t>(-across * k / 256)};
    }
  }
  if (through_camera) {
    // Point 7 only sets where the ring's y axis starts.
    const std::int64_t k = two_player ? 8 : 12;
    for (std::size_t i = 0; i < 8; ++i) {
      points[i] = {static_cast<std::int32_t>(px[i] * k / 32),
                   static_cast<std::int32_t>((py[i] - py[7]) * k / 32)};
    }
  }
  const auto place = [&](std::size_t i) {
    return assets::HudPoint{assets::keep16(std::int64_t{256} + points[i].x),
                            assets::keep16(std::int64_t{y} + points[i].y)};
  };
  // Seven points make a closed outline, so the last line leads from point 6 back to point 0. The
  // eighth point is not drawn.
  for (std::size_t i = 0; i < 7; ++i) {
    out.emplace_back(assets::Line{.points = {place(i), place(i == 6 ? 0 : i + 1)},
                                  .r = 255, .g = 255, .b = 255});
  }
  return out;
}

// Keeps the badge, messages, slots and box in separate lists, in that order, so that race_hud can
// put its texts between them. The last three stay empty before the start, outside race mode and
// after the finish; the badge does not depend on these.
PlayerItemGroup player_item_group(const assets::HudTables& ht, const assets::HudItemTables& t,
                                  const ItemHudInput& input) {
  assets::hud_check_kart_record(input.record);
  PlayerItemGroup group;
  group[0] = item_badge(input);
  // The timer is held unsigned; the group reads its bit pattern signed.
  if (static_cast<std::int32_t>(input.msg_timer) <= 0 && input.race_mode == RACE_MODE_RACE &&
      input.record[K_FINISHED] == 0) {
    group[1] = item_messages(ht, t, input, false, 0);
    group[2] = item_slots(t, input, 45);
    group[3] = item_box(t, input, 48);
  }
  return group;
}

// Draws the item pieces without the tests on timer, mode and finish that player_item_group makes,
// because the overlay's with_items setting has already asked for them.
std::vector<HudPrim> overlay_item_group(const assets::HudTables& ht,
                                        const assets::HudItemTables& t, const ItemHudInput& input) {
  assets::hud_check_kart_record(input.record);
  std::vector<HudPrim> out = item_badge(input);
  append_prims(out, item_messages(ht, t, input, false, 0));
  append_prims(out, item_slots(t, input, 45));
  append_prims(out, item_box(t, input, 48));
  return out;
}

// ---- minimap and progress bar ---------------------------------------------------------------

namespace {

constexpr std::int16_t COURSE_HAS_MINIMAP = 0x02;
constexpr std::uint16_t HUD_FLAG_HIDE_FAR = 0x08;
constexpr std::uint8_t MARKER_WOBBLE = 0x20;
constexpr std::uint8_t MARKER_WOBBLE_BACK = 0x40;
constexpr std::int16_t FAR_METER = 999;
constexpr std::uint8_t MAP_PAGE = 5;

// Where the map lies in its texture page, the world area it covers and its top edge on screen. The
// world bounds are in units of 32 world units, so minimap_point shifts a position right by 5
// before comparing.
struct MinimapFrame {
  std::int32_t u = 0, v = 0, w = 0, h = 0;
  std::int32_t x_left = 0, z_top = 0, x_right = 0, z_bottom = 0;
  std::int32_t ybase = 0;
};

std::int32_t minimap_le32(std::span<const std::uint8_t> rec, std::size_t at) {
  // The top byte is made unsigned before its shift, since moving a set bit into the sign of an int
  // is best avoided; the cast at the end restores the sign.
  return static_cast<std::int32_t>(rec[at] | (rec[at + 1] << 8) | (rec[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(rec[at + 3]) << 24));
}

// The course's minimap record, none when the course has no map. A record with no width or no
// height in the world counts as no map: the mapping would divide by it.
std::optional<MinimapFrame> minimap_frame(const assets::HudItemTables& t, std::uint8_t course,
                                          bool centred) {
  // The course flag is tested first, so a course without a map needs no record. Once a course
  // claims a map, a table too short to hold it is fatal.
  if (course >= t.course_flags.size() || (t.course_flags[course] & COURSE_HAS_MINIMAP) == 0) {
    return std::nullopt;
  }
  const std::size_t at = std::size_t{course} * assets::HUD_ITEM_MINIMAP_SIZE;
  if (t.minimaps.size() < at + assets::HUD_ITEM_MINIMAP_SIZE) {
    base::fatal(fmt::format("minimap table of {} bytes has no record for course {}",
                            t.minimaps.size(), course));
  }
  const std::span<const std::uint8_t> rec{t.minimaps.data() + at, assets::HUD_ITEM_MINIMAP_SIZE};
  MinimapFrame f{.u = rec[0], .v = rec[1], .w = rec[2], .h = rec[3],
                 .x_left = minimap_le32(rec, 4), .z_top = minimap_le32(rec, 8),
                 .x_right = minimap_le32(rec, 12), .z_bottom = minimap_le32(rec, 16)};
  if (f.x_left == f.x_right || f.z_top == f.z_bottom) return std::nullopt;
  // A centred map has its middle at row 120, otherwise its bottom is at 225. A map 80 high thus
  // starts at 80 or at 145.
  f.ybase = centred ? 120 - f.h / 2 : 225 - f.h;
  return f;
}

// A world point on the map, in HUD space.
assets::HudPoint minimap_point(const MinimapFrame& f, std::int32_t wx, std::int32_t wz) {
  // The map's right edge is at x = 480. With bounds -100 to 100 and a width of 50, world x 0 gives
  // 100 * 50 / 200 + 480 - 50 = 455. The sums are 64-bit so that far positions do not overflow,
  // and the spans are non-zero because minimap_frame refuses such records.
  const std::int64_t span_x = std::abs(std::int64_t{f.x_left} - f.x_right);
  const std::int64_t span_z = std::abs(std::int64_t{f.z_top} - f.z_bottom);
  const std::int64_t sx = ((std::int64_t{wx >> 5} - f.x_left) * f.w / span_x) + 480 - f.w;
  const std::int64_t sy = f.ybase - ((std::int64_t{wz >> 5} - f.z_top) * f.h / span_z);
  return {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy)};
}

// The wobble of the character and special sprites: a twelfth of a turn each way at most.
std::int32_t marker_wobble(const assets::HudItemTables& t, std::uint32_t frame_counter) {
  return assets::hud_sine(t, spin_angle(frame_counter)) / 96;
}

std::optional<assets::Quad> character_marker(const assets::HudItemTables& t,
                                             const ItemHudInput& input, std::uint8_t flags,
                                             std::uint8_t character, std::int32_t x,
                                             std::int32_t y) {
  const std::int32_t wobble = marker_wobble(t, input.frame_counter);
  // The two wobble flags turn opposite ways: bit 0x20 uses the wobble as it is, and a marker with
  // just 0x40 uses its negative.
  const auto angle =
      static_cast<std::uint32_t>((flags & MARKER_WOBBLE) != 0 ? wobble : -wobble) & 0xFFF;
  return assets::hud_prim(t, x, y, 10, 10, 0, angle, assets::hud_racer_row_byte(t, character, 18),
                          assets::hud_racer_row_byte(t, character, 19), 47, 47,
                          assets::HUD_NEUTRAL, assets::hud_racer_row_byte(t, character, 20), 0,
                          assets::HUD_OPAQUE);
}

std::optional<assets::Quad> special_marker(const assets::HudItemTables& t,
                                           const ItemHudInput& input, std::int32_t x,
                                           std::int32_t y) {
  const auto angle = static_cast<std::uint32_t>(marker_wobble(t, input.frame_counter)) & 0xFFF;
  return assets::hud_prim(t, x, y, 9, 9, 0, angle, 224, 96, 31, 31, assets::HUD_NEUTRAL, 20, 7,
                          assets::HUD_OPAQUE);
}

// A kart's arrow on the map, pointing along its heading; none when wholly off screen.
std::optional<assets::FlatTri> map_arrow(const assets::HudItemTables& t,
                                         const assets::MapMarker& m, assets::HudPoint at,
                                         bool player) {
  // The arrow's nose lies d units ahead and its two tail corners d / 2 behind and to the sides. A
  // player's arrow is larger, 10 against 8. x is divided by 10240 and y by 16384, which is the 1.6
  // stretch of the HUD's wide units.
  const std::int64_t d = player ? 10 : 8;
  const std::size_t a = m.heading & 0xFFF;
  const std::int64_t s = assets::hud_sine(t, a);
  const std::int64_t c = assets::hud_sine(t, a + 1024);
  const std::array<std::array<std::int64_t, 2>, 3> local = {{{0, -d}, {d / 2, d / 2}, {-d / 2, d / 2}}};
  assets::FlatTri tri{.r = assets::hud_racer_row_byte(t, m.character, 15),
                      .g = assets::hud_racer_row_byte(t, m.character, 16),
                      .b = assets::hud_racer_row_byte(t, m.character, 17)};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [px, py] = local[i];
    // The nose's y is taken one less before the division, as the game does.
    const std::int64_t y_turned = i == 0 ? -1 - d * c : px * s + py * c;
    tri.points[i] = {assets::keep16(at.x + (px * c - py * s) / 10240),
                     assets::keep16(at.y + y_turned / 16384)};
  }
  // The arrow is dropped only when its three points are all beyond the same screen edge. An arrow
  // crossing an edge is kept and cut off by the screen.
  const auto all = [&](auto pred) {
    return std::ranges::all_of(tri.points, pred);
  };
  if (all([](const assets::HudPoint& p) { return p.x < 0; }) ||
      all([](const assets::HudPoint& p) { return p.x > 511; }) ||
      all([](const assets::HudPoint& p) { return p.y < 0; }) ||
      all([](const assets::HudPoint& p) { return p.y > 239; })) {
    return std::nullopt;
  }
  return tri;
}

}  // namespace

// The markers go into the list before the map image because earlier entries are drawn in front.
// Adding the map first would cover them. Without a usable map record, nothing is drawn at all.
std::vector<HudPrim> minimap(const assets::HudItemTables& t, const ItemHudInput& input,
                             const std::optional<MapSpot>& extra, bool centred) {
  const std::optional<MinimapFrame> frame = minimap_frame(t, input.course, centred);
  if (!frame) return {};
  const MinimapFrame& f = *frame;
  // The clock is held unsigned; the blink reads its bit pattern signed.
  const std::int32_t blink = static_cast<std::int32_t>(input.race_clock) % 150;
  const bool hide_far = input.race_mode == 2 || input.race_mode == 7 ||
                        (input.hud_flags & HUD_FLAG_HIDE_FAR) != 0;
  std::vector<HudPrim> out;
  for (std::size_t i = 0; i < input.markers.size(); ++i) {
    const assets::MapMarker& m = input.markers[i];
    // Karts whose meter has passed 999 vanish from the map in modes 2 and 7, or under the flag.
    // This is tested before the marker's kind, so it hides portraits as well as arrows.
    if (m.meter > FAR_METER && hide_far) continue;
    const assets::HudPoint at = minimap_point(f, m.x, m.z);
    if ((m.flags & (MARKER_WOBBLE | MARKER_WOBBLE_BACK)) != 0) {
      push_quad(out, character_marker(t, input, m.flags, m.character, at.x, at.y));
      continue;
    }
    const bool player = i < input.player_count;
    // The arrows of the first player_count markers show for 75 counts and hide for 75. Rivals'
    // arrows and portrait markers stay steady.
    if (player && blink > 74) continue;  // the players' arrows blink
    if (auto tri = map_arrow(t, m, at, player)) out.emplace_back(*tri);
  }
  if (extra) {
    const assets::HudPoint at = minimap_point(f, extra->x, extra->z);
    push_quad(out, assets::hud_course_sprite(t, static_cast<std::int32_t>(input.frame_counter),
                                             input.course, at.x, at.y));
  }
  if (input.race_mode == MODE_CHICKEN && (input.special_present & 1) != 0) {
    const assets::HudPoint at = minimap_point(f, static_cast<std::int32_t>(input.special_x),
                                              static_cast<std::int32_t>(input.special_z));
    push_quad(out, special_marker(t, input, at.x, at.y));
  }
  // One palette per 64 x 64 block of the map page.
  const auto palette = static_cast<std::uint16_t>((f.u >> 6) | ((f.v >> 4) & 0xC));
  out.emplace_back(opaque_sprite(480 - f.w, f.ybase, f.w, f.h, static_cast<std::uint8_t>(f.u),
                                 static_cast<std::uint8_t>(f.v), MAP_PAGE, palette));
  return out;
}

namespace {

constexpr std::uint16_t GATE_FLAG_SWAP_MARKERS = 0x04;

struct BarEntry {
  std::int32_t progress = 0;
  std::uint8_t flags = 0;
  std::uint8_t character = 0;
  std::int16_t meter = 0;
};

// The bar's rows: the one-player layout, or the two-player one in the middle of the screen.
struct BarRows {
  std::int32_t marker, marker_others, special, bar, square_top, square_bottom, pole, second_post;
};

// The one-player bar stands at the top of the screen, and the two-player one about 90 rows lower
// between the halves. The fields are in the order of BarRows, so a new row must be added to both.
constexpr BarRows BAR_ROWS_ONE = {30, 30, 30, 28, 27, 31, 25, 24};
constexpr BarRows BAR_ROWS_TWO = {120, 119, 120, 118, 117, 121, 115, 114};

constexpr assets::FlatRect bar_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                    bool white) {
  const std::uint8_t c = white ? 255 : 0;
  return {.x = x, .y = y, .w = w, .h = h, .r = c, .g = c, .b = c};
}

// A checkered flag: two columns of two squares and a pole; `white_left` puts the white squares
// on the left column (and the white pole on the right).
void push_checkered_flag(std::vector<HudPrim>& out, std::int32_t x, const BarRows& rows,
                         bool white_left) {
  for (const std::int32_t col : {x - 3, x}) {
    const bool squares_white = (col == x) != white_left;
    // The squares are listed before the full-height pole of the opposite colour and so lie in
    // front of it. The pole shows above, between and below them, which gives the checkered look
    // from three rectangles per column.
    out.emplace_back(bar_rect(col, rows.square_top, 3, 2, squares_white));
    out.emplace_back(bar_rect(col, rows.square_bottom, 3, 2, squares_white));
    out.emplace_back(bar_rect(col, rows.pole, 3, 10, !squares_white));
  }
}

}  // namespace

std::vector<HudPrim> progress_bar(const assets::HudItemTables& t, const ItemHudInput& input,
                                  const GateScore& score, std::uint8_t special,
                                  std::int32_t special_position, bool lower) {
  const BarRows& rows = lower ? BAR_ROWS_TWO : BAR_ROWS_ONE;
  std::vector<HudPrim> out;
  // With no gates the scale would be 0 and bar_x would divide by it, so only the bar itself is
  // drawn.
  if (score.gates != 0) {
    const std::int32_t scale = std::int32_t{score.gates} * 128;
    // Positions 0 to the scale cover x 128 to 384; the shift wraps as the game's does.
    const auto bar_x = [scale](std::int32_t p) {
      // With 4 gates the scale is 512, and position 256 gives 65536 / 512 + 128 = 256, the middle
      // of the bar.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(p) << 8) / scale + 128;
    };
    std::vector<BarEntry> entries;
    // Without kart markers, the score's own position, flags and character make a single entry, so
    // the player still appears.
    if (input.markers.empty()) {
      entries.push_back({.progress = score.position,
                         .flags = static_cast<std::uint8_t>(score.own_flags),
                         .character = score.own_character});
    } else {
      for (const assets::MapMarker& m : input.markers) {
        entries.push_back(
            {.progress = m.progress, .flags = m.flags, .character = m.character, .meter = m.meter});
      }
    }
    const std::size_t shown = std::max<std::uint64_t>(input.player_count, 1);
    // The clock is held unsigned; the blink reads its bit pattern signed.
    const bool lit = static_cast<std::int32_t>(input.race_clock) % 150 < 75;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const BarEntry& e = entries[i];
      if (input.race_mode == 2 && e.meter >= 1000) continue;
      const std::int32_t x = bar_x(e.progress);
      if ((e.flags & (MARKER_WOBBLE | MARKER_WOBBLE_BACK)) != 0) {
        push_quad(out, character_marker(t, input, e.flags, e.character, x, rows.special));
        continue;
      }
      // Unflagged rivals are not drawn on the bar. Players' portraits follow the same 75 on, 75
      // off blink as the map arrows, and flagged karts were handled above without blinking.
      if (i >= shown || !lit) continue;
      // In the middle strip the first player's marker hangs above the bar, the others below.
      const std::uint8_t align = !lower ? 0 : i == 0 ? assets::HUD_ALIGN_BOTTOM : assets::HUD_ALIGN_TOP;
      push_quad(out, assets::hud_prim(t, x, i == 0 ? rows.marker : rows.marker_others, 8, 8, align,
                                      0, assets::hud_racer_row_byte(t, e.character, 18),
                                      assets::hud_racer_row_byte(t, e.character, 19), 47, 47,
                                      assets::HUD_NEUTRAL,
                                      assets::hud_racer_row_byte(t, e.character, 20), 0,
                                      assets::HUD_OPAQUE));
    }
    if (special == 1) {
      push_quad(out, assets::hud_course_sprite(t, static_cast<std::int32_t>(input.frame_counter),
                                               input.course, bar_x(special_position),
                                               rows.special));
    }
    // A progress of -1 means that the special actor has no position on the course, so it is left
    // off the bar even when it is present.
    if (input.race_mode == MODE_CHICKEN && (input.special_present & 1) != 0 &&
        static_cast<std::int32_t>(input.special_progress) != -1) {
      push_quad(out, special_marker(t, input,
                                    bar_x(static_cast<std::int32_t>(input.special_progress)),
                                    rows.special));
    }
    if (score.marker_count != 0) {
      const std::int32_t a = bar_x(static_cast<std::int32_t>(score.marker_a));
      const std::int32_t b = bar_x(static_cast<std::int32_t>(score.marker_b));
      const bool both = score.marker_count != 1;
      // The flag decides which marker is the checkered flag: the first one when set, with a plain
      // post at the second; otherwise a post at the first and the flag at the second. With a
      // single marker the second piece is left out.
      if ((score.flags & GATE_FLAG_SWAP_MARKERS) != 0) {
        push_checkered_flag(out, a, rows, true);
        if (both) out.emplace_back(bar_rect(b - 2, rows.second_post, 4, 10, false));
      } else {
        out.emplace_back(bar_rect(a - 2, rows.pole, 4, 10, false));
        if (both) push_checkered_flag(out, b, rows, false);
      }
    }
  }
  // Listed last so that it lies behind the markers, and drawn even without gates.
  out.emplace_back(bar_rect(128, rows.bar, 256, 4, false));
  return out;
}

// ---- race panel layer and the one- and two-player HUDs ----------------------------------------

namespace {

constexpr std::uint32_t K_RESULT_COUNT = K_DONE_C;
constexpr std::uint32_t K_BADGE_OPAQUE = 1222;
constexpr std::uint16_t ITEM_FLAG_BAR = 0x08;
constexpr std::uint16_t ITEM_FLAG_RESULT_LINE = 0x40;
constexpr std::int64_t MESSAGE_PAUSE = 15;
// The race panel's countdown runs from five minutes.
constexpr std::int64_t COUNTDOWN_TICKS = 90000;
constexpr std::uint32_t STUNT_ABSENT = 2;

// The timers are held unsigned; the HUD compares their bit patterns signed.
std::int32_t signed_timer(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// The results blink: a present summary whose notice timer is in the first 45 of each 60.
bool results_blink(const assets::LapSummary& s) {
  return s.state == SUMMARY_PRESENT && blink_phase(s.notice_timer) <= 44;
}

void push_results_blink(std::vector<HudPrim>& out, const assets::HudTables& ht,
                        const assets::LapSummary& s) {
  if (results_blink(s)) push_text_prims(out, ht, ht.msg_b0284, 256, 210, 0, 0, 4);
}

// The start message, blinking 15 on and 15 off while the timer is at most 119.
void push_start_blink(std::vector<HudPrim>& out, const assets::HudTables& ht, std::int32_t timer,
                      std::int32_t y) {
  if (timer <= 119 && timer % 30 >= 15) push_text_prims(out, ht, ht.msg_b0340, 256, y, 0, 1, 6);
}

void push_clock(std::vector<HudPrim>& out, const assets::HudTables& ht, std::int64_t clock,
                std::int32_t x, std::int32_t y) {
  // A clock below zero shows as zero, so a countdown that has run out stays there. The parameter
  // is 64-bit so that callers can subtract without overflow.
  const auto shown = static_cast<std::int32_t>(std::clamp<std::int64_t>(clock, 0, INT32_MAX));
  push_text_prims(out, ht, assets::hud_race_clock_text(shown), x, y, 0, 0, 4);
}

// `text` with its first `token` replaced.
std::string replace_first(std::string_view text, std::string_view token, std::string_view with) {
  // Replaces one occurrence at most and returns the text unchanged when the token is missing.
  // replace_count above differs in replacing them all.
  std::string out{text};
  if (const std::size_t at = out.find(token); at != std::string::npos)
    out.replace(at, token.size(), with);
  return out;
}

std::string with_count(std::string_view text, std::int64_t n) {
  return replace_first(text, "%i", fmt::format("{}", n));
}

const assets::KeyedText* keyed_message(const assets::HudTables& ht, std::uint8_t key) {
  const auto it = std::ranges::find(ht.keyed_msgs, key, &assets::KeyedText::key);
  return it == ht.keyed_msgs.end() ? nullptr : &*it;
}

// The entry of the item HUD's result texts for a stunt result (one bit, or 0).
std::optional<std::size_t> stunt_result_index(std::uint8_t result) {
  // Single bits map to consecutive entries: 1, 2, 4, 8 and 16 give 1 to 5, and 0 gives entry 0. A
  // value with several bits set has no text.
  switch (result) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 4;
    case 16:
      return 5;
    default:
      return std::nullopt;
  }
}

std::vector<HudPrim> stunt_hud(const assets::HudTables& ht, const assets::HudItemTables& t,
                               const PlayerHud& hud, const ItemHudInput& input) {
  const StuntPanel& s = hud.stunt;
  // Of the player item group only the badge shows here; the item pieces follow by their rules.
  std::vector<HudPrim> out = item_badge(input);
  // Once finished, the result text replaces the item pieces and counters. Result mode stops after
  // the blinking notice, while a finished kart in a mode still running goes on to the map and the
  // clock below.
  if (hud.race_mode == RACE_MODE_RESULT || hud.finished != 0) {
    const std::optional<std::size_t> index = stunt_result_index(s.result);
    if (index && *index < t.result_texts.size())
      push_text_prims(out, ht, t.result_texts[*index], 256, 30, 0, 1, *index == 0 ? 7 : 5);
    if (hud.race_mode == RACE_MODE_RESULT) {
      push_results_blink(out, ht, hud.summary);
      return out;
    }
  } else {
    append_prims(out, item_messages(ht, t, input, false, 0));
    append_prims(out, item_slots(t, input, 45));
    append_prims(out, item_box(t, input, 48));
    append_prims(out, counters_column(ht, t, input, s));
  }
  // The map is used unless a score is present on a gate course; then the progress bar takes its
  // place. The extra spot becomes a point on the map or, through special_position, a sprite on the
  // bar.
  if ((s.score_on & s.is_stunt_kind) == 0) {
    std::optional<MapSpot> extra;
    if (s.extra_on == 1)
      extra = MapSpot{static_cast<std::int32_t>(s.extra_x), static_cast<std::int32_t>(s.extra_z)};
    append_prims(out, minimap(t, input, extra, false));
  } else {
    append_prims(out, progress_bar(t, input, s.score, static_cast<std::uint8_t>(s.extra_on),
                                   static_cast<std::int32_t>(s.special_position), false));
  }
  const bool stunt_kind = (s.is_stunt_kind & 1) != 0;
  // The time left is an unsigned subtraction read as signed: an end of 9000 with the clock at 9100
  // gives -100, which push_clock shows as 0. On a gate course the clock moves to the lower right,
  // since the bar occupies the top.
  push_clock(out, ht, signed_timer(s.end_time - hud.race_clock), stunt_kind ? 448 : 256,
             stunt_kind ? 210 : 30);
  return out;
}

std::vector<HudPrim> stunt_score_hud(const assets::HudTables& ht, const assets::HudItemTables& t,
                                     const PlayerHud& hud, const ItemHudInput& input) {
  const GateScore& p = hud.stunt_score.score;
  std::vector<HudPrim> out = item_badge(input);
  if (hud.race_mode == RACE_MODE_RESULT || hud.finished != 0) {
    assets::hud_push_sprites(out, time_panel(ht, p, 256, 120, false));
    if (hud.race_mode == RACE_MODE_RESULT) {
      push_results_blink(out, ht, hud.summary);
      return out;
    }
  }
  const std::int32_t z = signed_timer(hud.msg_timer);
  const std::int64_t t2 = signed_timer(hud.msg_length);
  // While the timer is not 0, the function ends here with a message at most and no item pieces,
  // bar or clock. The text for the introduction appears 15 counts after the timer's length is
  // passed.
  if (z != 0) {
    if (z < t2) {
      push_start_blink(out, ht, z, 210);
    } else if (z >= t2 + MESSAGE_PAUSE) {
      push_text_prims(out, ht, ht.msg_b0588, 256, 210, 0, 1, 5);
    }
    return out;
  }
  if (hud.finished == 0) {
    append_prims(out, item_box(t, input, 48));
    append_prims(out, item_slots(t, input, 45));
  }
  // The bar and the clock also show for a kart that has finished while the mode has not yet become
  // the result.
  append_prims(out, progress_bar(t, input, p, 0, 0, false));
  push_clock(out, ht, signed_timer(hud.race_clock), 256, 210);
  return out;
}

std::vector<HudPrim> race_hud(const assets::HudTables& ht, const assets::HudItemTables& t,
                              const PlayerHud& hud, const ItemHudInput& input) {
  PlayerItemGroup g = player_item_group(ht, t, input);
  const std::vector<HudSprite> texts = hud_race_texts(ht, hud);
  std::vector<HudPrim> out = std::move(g[0]);
  const std::int32_t z = signed_timer(hud.msg_timer);
  const std::int64_t t2 = signed_timer(hud.msg_length);
  // The same condition under which player_item_group fills its last three lists. If the two drift
  // apart, the pieces taken from g would be empty here, or be filled and not drawn on the other
  // path.
  if (hud.race_mode == RACE_MODE_RACE && z <= 0 && hud.finished == 0) {
    // The game draws the race texts between the item pieces by where they sit: top texts in
    // front of the slots, left-edge texts between slots and box, the rest behind the map.
    std::vector<HudPrim> top;
    std::vector<HudPrim> lower;
    for (const HudSprite& s : texts) (s.y < 64 ? top : lower).emplace_back(s);
    const HudLeftSplit rest = hud_split_left(lower);
    append_prims(out, g[1]);
    append_prims(out, top);
    append_prims(out, g[2]);
    append_prims(out, rest.left);
    if ((input.hud_flags & ITEM_FLAG_BAR) != 0) append_prims(out, hud_bar_quads(input, 48, 180));
    append_prims(out, g[3]);
    append_prims(out, minimap(t, input, std::nullopt, false));
    append_prims(out, rest.rest);
    return out;
  }
  const bool intro = z != 0 && z >= t2 && hud.race_mode == RACE_MODE_RACE;
  // With a flat view, the first 15 counts of the introduction show only the badge, so the texts
  // and racer icons appear together afterwards.
  if (intro && input.view > 6 && z < t2 + MESSAGE_PAUSE) return out;
  assets::hud_push_sprites(out, texts);
  if (intro) append_prims(out, hud_racer_icons(t, input));
  if (hud.summary.state != SUMMARY_ABSENT &&
      (hud.race_mode == RACE_MODE_RESULT || hud.finished != 0))
    append_prims(out, hud_flag_icons(t, hud.summary));
  return out;
}

// Per-player rows of the two-player HUD: player 0 in the top half, player 1 in the bottom.
struct SplitRows {
  std::int32_t badge_still;    // the group badge while no message runs
  std::int32_t badge_message;  // ... and while one does
  std::int32_t panel;
  std::int32_t slots;
  std::int32_t box;
  std::int32_t lap_label;  // bottom edge
  std::int32_t bar;        // the bar gauge's row, shared by the place badge
  std::int32_t count_line;
};
constexpr std::array<SplitRows, 2> SPLIT_ROWS = {
    {{16, 86, 60, 45, 48, 31, 95, 96}, {136, 130, 180, 194, 192, 208, 144, 143}}};

void push_split_player(std::vector<HudPrim>& out, const assets::HudTables& ht,
                       const assets::HudItemTables& t, const SplitHud& split, std::uint8_t p) {
  const PlayerHud& h = split.players[p];
  const ItemHudInput& i = split.items[p];
  const SplitRows& rows = SPLIT_ROWS[p];
  const std::span<const std::uint8_t> r = i.record;
  assets::hud_check_kart_record(r);
  // Both halves follow the first player's timer, so their messages and starts stay in step.
  const std::int32_t m = signed_timer(split.players[0].msg_timer);
  if (item_badge_shown(r))
    out.emplace_back(
        opaque_sprite(237, m == 0 ? rows.badge_still : rows.badge_message, 37, 24, 128, 64, 21, 6));
  // From the message length on, a half shows its badge alone; the introduction text belongs to the
  // middle strip. Between there and 0 only the cross panel is added, and from 0 down the race
  // pieces follow.
  if (m >= signed_timer(h.msg_length)) return;
  if (m != 0 && h.race_mode == RACE_MODE_RACE && h.cross_on == 1) {
    assets::hud_push_sprites(
        out, assets::hud_cross_panel(
                 ht, {.value = h.cross_value, .selected = h.cross_dir, .pulse = 0}, rows.panel));
  }
  if (m > 0) return;
  // A finished half shows one result, the first that is present: the race panel, then the stunt
  // score, then the lap summary.
  if (h.race_mode == RACE_MODE_RESULT || h.finished != 0) {
    if ((i.hud_flags & ITEM_FLAG_RESULT_LINE) == 0) {
      if (h.race.valid == 1) {
        assets::hud_push_sprites(out, hud_stats_panel(ht, h.race, 256, rows.panel, 1));
      } else if (h.stunt_score.valid == 1) {
        assets::hud_push_sprites(out, time_panel(ht, h.stunt_score.score, 256, rows.panel, true));
      } else if (h.summary.state != SUMMARY_ABSENT) {
        assets::hud_push_sprites(out, hud_results_panel(ht, h, h.summary, 256, rows.panel, true));
      }
    } else if (h.race_clock < static_cast<std::uint32_t>(NO_TIME_FROM)) {
      const std::uint8_t c = r[K_RESULT_COUNT];
      const bool team = c == split.team_byte;
      const std::string line =
          with_count(replace_first(ht.text_b06e4, "%s", team ? ht.msg_b0248 : ht.msg_b0254), c);
      push_text_prims(out, ht, line, 256, rows.panel, 0, 1, team ? 5 : 7);
    } else {
      push_text_prims(out, ht, ht.msg_b0258, 256, rows.panel, 0, 1, 7);
    }
    return;
  }
  const auto messages = [&] { append_prims(out, item_messages(ht, t, i, true, p)); };
  // The modes differ in their pieces and in the order, which sets what lies in front. Mode 1 has
  // the lap line, and its bar only under the flag; modes 2 and 7 have the bar without a flag; mode
  // 3 has a badge; mode 20 shows a count. Other modes draw nothing more.
  switch (h.race_mode) {
    case 1:
      messages();
      assets::hud_item_place_badge(ht, h.place, rows.bar,
                                   h.lap != 0 || h.badge_semi == 0 ? assets::HUD_OPAQUE : 0, out);
      append_prims(out, item_slots(t, i, rows.slots));
      push_text_prims(out, ht, ht.msg_b0200, 104, rows.lap_label, assets::HUD_ALIGN_BOTTOM, 2, 5);
      push_text_prims(out, ht, fmt::format("{}/{}", h.lap + 1, h.laps), 104, rows.lap_label - 1,
                      assets::HUD_ALIGN_TOP, 0, 4);
      if ((i.hud_flags & ITEM_FLAG_BAR) != 0) append_prims(out, hud_bar_quads(i, 104, rows.bar));
      append_prims(out, item_box(t, i, rows.box));
      return;
    case 2:
    case 7:
      messages();
      append_prims(out, item_slots(t, i, rows.slots));
      append_prims(out, item_box(t, i, rows.box));
      append_prims(out, hud_bar_quads(i, 48, rows.bar));
      return;
    case 3:
      messages();
      assets::hud_item_place_badge(ht, h.place, rows.bar,
                                   r[K_BADGE_OPAQUE] == 0 ? 0 : assets::HUD_OPAQUE, out);
      append_prims(out, item_box(t, i, rows.box));
      append_prims(out, item_slots(t, i, rows.slots));
      return;
    case 20: {
      messages();
      append_prims(out, item_slots(t, i, rows.slots));
      append_prims(out, item_box(t, i, rows.box));
      const std::uint8_t c = r[K_RESULT_COUNT];
      push_text_prims(out, ht, with_count(ht.text_b06e0, c), 80, rows.count_line,
                      assets::HUD_ALIGN_LEFT, 1, c == 0 ? 7 : 5);
      return;
    }
    default:
      return;
  }
}

// The strip across the middle of the screen, driven by player 0.
void push_split_middle(std::vector<HudPrim>& out, const assets::HudTables& ht,
                       const assets::HudItemTables& t, const SplitHud& split) {
  const PlayerHud& h = split.players[0];
  const ItemHudInput& i = split.items[0];
  const std::int32_t m = signed_timer(h.msg_timer);
  const std::int64_t length = signed_timer(h.msg_length);
  const bool gates = h.stunt_score.valid == 1;
  const std::uint8_t mode = h.race_mode;
  if (m == 0) {
    // Modes 0, 10, 17 and 18 have neither map nor bar. In the rest, a gate course shows the bar
    // when it has gates, and other courses show the centred map.
    if (mode != 0 && mode != RACE_MODE_RESULT && mode != 17 && mode != 18) {
      if (!gates) {
        append_prims(out, minimap(t, i, std::nullopt, true));
      } else if (h.stunt_score.score.gates != 0) {
        append_prims(out, progress_bar(t, i, h.stunt_score.score, 0, 0, true));
      }
    }
    if (mode == 1 || mode == 2 || mode == 3 || mode == 20)
      push_clock(out, ht, signed_timer(h.race_clock), gates ? 448 : 256, 120);
  } else if (m < length) {
    if (m >= 135 && mode == RACE_MODE_RACE) {
      push_text_prims(out, ht, ht.msg_b057c, 256, 120, 0, 1, 7);
    } else {
      push_start_blink(out, ht, m, 120);
    }
  } else {
    // The 15-count pause holds for a flat view and on gate courses. Otherwise the text for the
    // mode appears as soon as the timer is at or above the length.
    const bool pause_applies = i.view >= 7 || gates;
    if (!(pause_applies && m < length + MESSAGE_PAUSE)) {
      std::optional<std::string> text;
      switch (mode) {
        case 1:
          text = h.laps == 1 ? ht.msg_b0450 : with_count(ht.msg_b0454, h.laps);
          break;
        case 2:
          text = ht.msg_b0364;
          break;
        case 3:
          text = ht.msg_b0588;
          break;
        case 20:
          text = with_count(ht.msg_b0464, split.team_byte);
          break;
        default:
          break;
      }
      if (text) push_text_prims(out, ht, *text, 256, 120, 0, 1, 5);
    }
  }
  // Independent of the timer and of the mode branches above: the notice shows for 45 of each 60
  // counts once the result is on.
  if ((split.result_on & 1) != 0 && split.result_time % 60 <= 44)
    push_text_prims(out, ht, ht.msg_b0284, 256, 120, 0, 0, 4);
}

}  // namespace

std::vector<HudPrim> hud_race_panel_layer(const assets::HudTables& ht,
                                          const assets::HudItemTables& t, const PlayerHud& hud,
                                          const ItemHudInput& input, const RacePanel& panel) {
  assets::hud_check_kart_record(input.record);
  const std::int32_t z = signed_timer(hud.msg_timer);
  const std::int64_t t2 = signed_timer(hud.msg_length);
  const bool result = hud.race_mode == RACE_MODE_RESULT;
  std::vector<HudPrim> out = item_badge(input);
  // Shared by the two racing branches, which differ in the bar's row and in whether the item box
  // is drawn.
  const auto racing_items = [&](std::int32_t bar_y, bool with_box) {
    append_prims(out, item_messages(ht, t, input, false, 0));
    append_prims(out, item_slots(t, input, 45));
    if (with_box) append_prims(out, item_box(t, input, 48));
    append_prims(out, hud_bar_quads(input, 48, bar_y));
  };
  // From the message length on, a message waits 15 counts when the ring is drawn flat.
  const bool message_due = z >= t2 && (z >= t2 + MESSAGE_PAUSE || input.view < 7);
  if (panel.rival_count > 0) {
    if (z <= 0 && result) {
      // A time of 90000 or more means that the five minutes ran out, and it takes precedence over
      // the place. Below that, place 1 and the other places have their own texts.
      if (panel.time > 89999) {
        push_text_prims(out, ht, ht.msg_b0258, 256, 30, 0, 1, 7);
      } else if (panel.place == 1) {
        push_text_prims(out, ht, ht.msg_b0248, 256, 30, 0, 1, 5);
      } else {
        push_text_prims(out, ht, ht.msg_b0254, 256, 30, 0, 1, 7);
      }
      push_results_blink(out, ht, hud.summary);
      return out;
    }
    if (z <= 0) {
      racing_items(209, hud.finished == 0);
      const std::int32_t k = std::min<std::int32_t>(panel.rival_count, 3);
      // The gauges are 48 apart and centred on 256: three stand at 208, 256 and 304, and two at
      // 232 and 280.
      for (std::int32_t j = 0; j < k; ++j)
        append_prims(out, hud_level_gauge(ht, panel.rivals[static_cast<std::size_t>(j)],
                                          256 - 24 * (k - 1) + 48 * j, 210));
      append_prims(out, minimap(t, input, std::nullopt, false));
      // The running clock counts down from 90000 and ends the function. With a negative timer the
      // pieces above are drawn but the clock is not, and the code goes on to the start message,
      // which a negative timer does not show.
      if (z == 0) {
        push_clock(out, ht, COUNTDOWN_TICKS - panel.clock, 256, 30);
        return out;
      }
    }
    if (z < t2) {
      push_start_blink(out, ht, z, 210);
    } else if (const assets::KeyedText* keyed = keyed_message(ht, panel.msg_key);
               message_due && keyed != nullptr) {
      push_text_prims(out, ht, keyed->text, 256, 210, 0, 1, 5);
    }
    return out;
  }
  if (z <= 0) {
    // After the finish the stats panel takes the place of the item pieces. Result mode stops there
    // with the notice, while a finished kart still gets the map and the clock.
    if (result || hud.finished != 0) {
      assets::hud_push_sprites(out, hud_stats_panel(ht, panel, 256, 120, 0));
      if (result) {
        push_results_blink(out, ht, hud.summary);
        return out;
      }
    } else {
      racing_items(207, true);
    }
    append_prims(out, minimap(t, input, std::nullopt, false));
    if (z == 0) {
      push_clock(out, ht, signed_timer(hud.race_clock), 256, 30);
      return out;
    }
  } else if (result) {
    push_results_blink(out, ht, hud.summary);
    return out;
  }
  if (z < t2) {
    push_start_blink(out, ht, z, 210);
  } else if (message_due) {
    // Bit 0x100 of the mode flags chooses between two start texts. The rivals' portraits appear
    // together with the text.
    push_text_prims(out, ht, (panel.mode_flags & 0x100) != 0 ? ht.msg_b03a4 : ht.msg_b034c, 256,
                    210, 0, 1, 5);
    append_prims(out, hud_racer_icons(t, input));
  }
  return out;
}

// The first panel that is present decides the layout, and the plain race HUD is what remains. An
// unusable kart record is reported here, before a layout reads its bytes.
std::vector<HudPrim> one_player_hud(const assets::HudTables& ht, const assets::HudItemTables& t,
                                    const PlayerHud& hud, const ItemHudInput& input) {
  assets::hud_check_kart_record(input.record);
  if (hud.stunt.extra_on != STUNT_ABSENT) return stunt_hud(ht, t, hud, input);
  if (hud.stunt_score.valid == 1) return stunt_score_hud(ht, t, hud, input);
  if (hud.race.valid == 1) return hud_race_panel_layer(ht, t, hud, input, hud.race);
  return race_hud(ht, t, hud, input);
}

// The middle strip comes last in the list, so both players' pieces lie in front of it where they
// overlap.
std::vector<HudPrim> two_player_hud(const assets::HudTables& ht, const assets::HudItemTables& t,
                                    const SplitHud& split) {
  std::vector<HudPrim> out;
  push_split_player(out, ht, t, split, 0);
  push_split_player(out, ht, t, split, 1);
  push_split_middle(out, ht, t, split);
  return out;
}

// ---- drawing: tables, camera and the widened 2-D space -----------------------------------------

namespace {

constexpr char HUD_EXE_PATH[] = "ZQVX_518.26";
constexpr int HUD_CAMERA_ORDER = 10;
constexpr float HUD_CAMERA_Z = 50;
// With the camera at z 50, this range reaches from -50 to 150. The quads start at 0.01 and rise by
// 0.01 per list entry, so even long lists stay within it.
constexpr float HUD_CAMERA_NEAR = -100;
constexpr float HUD_CAMERA_FAR = 100;
// Changes of the extra width smaller than this are not worth a rebuild.
constexpr float HUD_EXTRA_EPSILON = 0.01f;

void hud_put_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  // Low byte first, which is the order of the 14-byte slots that hud_page_table rebuilds.
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

HudPageTable hud_page_table(const std::array<assets::RawSlot, 32>& slots) {
  // The course keeps these as 16 records of two 14-byte slots; the table reads them as such.
  std::array<std::uint8_t, assets::HUD_ANCHOR_RECORDS * assets::HUD_ANCHOR_RECORD_SIZE> bytes{};
  // Seven halfwords per slot, in the order of the slot's fields; 32 slots of 14 bytes fill the 16
  // records of 28. Changing the order would mix up texture pages and palettes.
  for (std::size_t p = 0; p < slots.size(); ++p) {
    const assets::RawSlot& s = slots[p];
    const std::size_t at = p * 14;
    hud_put_u16(bytes, at + 0, s.state);
    hud_put_u16(bytes, at + 2, s.tpage);
    hud_put_u16(bytes, at + 4, s.one);
    hud_put_u16(bytes, at + 6, s.depth);
    hud_put_u16(bytes, at + 8, s.clut);
    hud_put_u16(bytes, at + 10, s.x);
    hud_put_u16(bytes, at + 12, s.y);
  }
  return assets::hud_anchor_table(bytes);
}

std::pair<std::uint16_t, std::uint16_t> hud_page_pair(const HudPageTable& table,
                                                      std::uint8_t page) {
  // A record covers two pages, so page 5 is found in record 2 as the second pair. Page numbers are
  // kept to 0 .. 31. The pair is the texture page word followed by the palette word.
  const std::uint8_t p = page & 0x1F;
  const assets::HudAnchor& e = table[p / 2];
  return p % 2 == 0 ? std::pair{e.a0, e.b0} : std::pair{e.a1, e.b1};
}

float hud_extra_width(float w, float h) {
  // Written this way round so that NaN is caught as well as zero and negative heights.
  if (!(h > 0)) return 0;
  // How much wider than 4:3 the target is, in HUD units. With a HUD_WIDTH of 512, a 16:9 target
  // gives 682.67 - 512 = 170.67, rounded to 170.75. Narrower targets give 0. The quarter steps
  // keep tiny size changes from forcing a rebuild.
  const float wide = (w / h) * HUD_WIDTH / 1.3333334f;
  const float extra = std::max(wide, HUD_WIDTH) - HUD_WIDTH;
  return std::round(extra * 4) / 4;
}

// Errors come back as text and not as faults, so the caller decides what to do. Nothing is
// returned unless both tables and the course's page table could be read.
std::expected<HudRender, std::string> hud_render_read(const disc::DiscImage& disc,
                                                      std::uint8_t course_id) {
  const auto exe = disc::disc_read_file(disc, HUD_EXE_PATH);
  if (!exe)
    return std::unexpected(
        fmt::format("read the executable {}: {}", HUD_EXE_PATH, disc::debug(exe.error())));
  auto tables = assets::hud_tables_from_exe(*exe);
  if (!tables) return std::unexpected(std::string("HUD tables in the exe"));
  auto item_tables = assets::hud_item_tables_from_exe(*exe);
  if (!item_tables) return std::unexpected(std::string("item HUD tables in the exe"));
  // The course's own pack gives the page table; its images are not kept, the scene's VRAM copy
  // is what the HUD samples.
  const auto course = scene_course_pack_read(disc, course_id);
  if (!course) return std::unexpected(course.error());
  HudRender render;
  render.tables = std::move(*tables);
  render.item_tables = std::move(*item_tables);
  render.page_table = hud_page_table(course->pack.slots);
  return render;
}

engine::render::Camera hud_camera(const Settings& settings) {
  engine::render::Camera camera;
  camera.order = HUD_CAMERA_ORDER;
  // With no clear colour the HUD is drawn over the picture already there, and its order value sets
  // its turn among the cameras.
  camera.clear_color = std::nullopt;
  camera.msaa_samples = settings_msaa_samples(settings);
  camera.projection = engine::render::Orthographic{engine::render::FixedArea{HUD_WIDTH, HUD_HEIGHT},
                                                   {0.5f, 0.5f},
                                                   HUD_CAMERA_NEAR,
                                                   HUD_CAMERA_FAR};
  return camera;
}

std::optional<std::string> hud_minimap_warning(const assets::HudItemTables& t, std::uint8_t course,
                                               std::string_view label) {
  // A course without a map is no reason to warn. The warning is for a course that claims a map
  // whose record minimap_frame refuses, so that a missing map can be told from an intended one.
  if (course >= t.course_flags.size() || (t.course_flags[course] & COURSE_HAS_MINIMAP) == 0)
    return std::nullopt;
  if (minimap_frame(t, course, false)) return std::nullopt;
  return fmt::format("the minimap of {} spans nothing in x or z; it is not drawn", label);
}

// A missing disc or unreadable table ends the program, since the HUD cannot be drawn without them.
// A map that spans nothing is merely reported on the error stream.
void hud_load_tables(engine::World& world) {
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::debug(disc.error())));
  const std::uint8_t course = courses_current_row().id;
  auto render = hud_render_read(*disc, course);
  if (!render) base::fatal(render.error());
  if (const auto warning = hud_minimap_warning(render->item_tables, course, course_label()))
    fmt::print(stderr, "{}\n", *warning);
  engine::Commands commands = world.commands();
  commands.insert_resource(std::move(*render));
  commands.spawn(hud_camera(settings_get()), engine::Transform::from_xyz(0, 0, HUD_CAMERA_Z),
                 engine::RenderLayers::layer(HUD_RENDER_LAYER), HudCamera{});
}

void hud_projection_update(engine::World& world) {
  const HudRender* render = world.get_resource<HudRender>();
  if (render == nullptr) return;
  const auto cameras = world.query<const engine::render::Camera>().with<HudCamera>().entities();
  if (cameras.empty()) return;
  const engine::Entity e = cameras.front();
  const engine::render::Camera& camera = *world.get<engine::render::Camera>(e);
  float w = 0, h = 0;
  // A camera with a viewport is measured by it, and otherwise by the window. With neither, nothing
  // changes and the last width stays.
  if (camera.viewport) {
    w = static_cast<float>(camera.viewport->width);
    h = static_cast<float>(camera.viewport->height);
  } else if (const auto size = window_pixels(world)) {
    w = static_cast<float>(size->first);
    h = static_cast<float>(size->second);
  } else {
    return;
  }
  // The target's scale factor divides both sides alike: the shape, all that counts here, stays.
  if (!(h > 0)) return;
  const float extra = hud_extra_width(w, h);
  // The resource is opened for writing only on a real change. hud_update later compares this width
  // with the one it last built for.
  if (std::fabs(render->extra_width - extra) > HUD_EXTRA_EPSILON)
    world.get_resource_mut<HudRender>()->extra_width = extra;

  const auto* ortho = std::get_if<engine::render::Orthographic>(&camera.projection);
  if (ortho == nullptr) return;
  const float want = HUD_WIDTH + extra;
  const auto* area = std::get_if<engine::render::FixedArea>(&ortho->scaling);
  // The projection is compared on its own, because it can differ from the wanted width even when
  // extra_width did not change, as with a camera spawned anew.
  if (area != nullptr && std::fabs(area->width - want) <= HUD_EXTRA_EPSILON) return;
  std::get<engine::render::Orthographic>(world.get_mut<engine::render::Camera>(e)->projection)
      .scaling = engine::render::FixedArea{want, HUD_HEIGHT};
}

const std::optional<assets::HudItemTables>& hud_item_tables_lazy() {
  // Read once, on the first call, and kept for the life of the program. A failure is kept too:
  // later calls return the same empty value and do not open the disc again.
  static const std::optional<assets::HudItemTables> tables =
      []() -> std::optional<assets::HudItemTables> {
    const auto disc = disc::disc_open_default();
    if (!disc) return std::nullopt;
    const auto exe = disc::disc_read_file(*disc, HUD_EXE_PATH);
    if (!exe) return std::nullopt;
    return assets::hud_item_tables_from_exe(*exe);
  }();
  return tables;
}

// ---- drawing: the frame's list into quads and effect primitives ------------------------------

namespace {

using assets::HudPrim;

// Groups closer than this (in pixels, both ways) move together.
constexpr float HUD_GROUP_GAP = 6;
constexpr float HUD_LEFT_EDGE = 0.3f * HUD_WIDTH;
constexpr float HUD_RIGHT_EDGE = 0.7f * HUD_WIDTH;
constexpr float HUD_DEPTH_STEP = 0.01f;
constexpr std::uint16_t HUD_PAGE_BLEND_BITS = 0x60;

HudBox hud_box_of_points(std::span<const assets::HudPoint> points) {
  // The box starts from the first point, so the span must not be empty. Taking minima and maxima
  // makes it right for mirrored or turned shapes too.
  HudBox b{static_cast<float>(points[0].x), static_cast<float>(points[0].y),
           static_cast<float>(points[0].x), static_cast<float>(points[0].y)};
  for (const assets::HudPoint& p : points) {
    b.min_x = std::min(b.min_x, static_cast<float>(p.x));
    b.min_y = std::min(b.min_y, static_cast<float>(p.y));
    b.max_x = std::max(b.max_x, static_cast<float>(p.x));
    b.max_y = std::max(b.max_y, static_cast<float>(p.y));
  }
  return b;
}

HudBox hud_box_of_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
          static_cast<float>(y + h)};
}

// The gap between two intervals; 0 when they overlap.
float hud_gap(float a0, float a1, float b0, float b1) { return std::max({0.0f, b0 - a1, a0 - b1}); }

// Finds the root of a group and shortens the path on the way by pointing each visited node at its
// grandparent, so repeated searches stay quick.
std::uint32_t hud_find(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

float hud_channel(std::uint8_t c, float s) {
  // 128 is the neutral value 1, as in the source's colour modulation. The power carries the factor
  // over to linear light: 64 gives about 0.22 and 255 about 4.56, so a colour can also brighten.
  return std::pow(static_cast<float>(c) / 128.0f, 2.2f) * s;
}

glm::vec4 hud_flat_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {engine::render::srgb_to_linear(r), engine::render::srgb_to_linear(g),
          engine::render::srgb_to_linear(b), 1.0f};
}

// A rectangle's corners in the order top-left, top-right, bottom-left, bottom-right.
std::array<glm::vec2, 4> hud_rect_corners(std::int32_t x, std::int32_t y, std::int32_t w,
                                          std::int32_t h) {
  const float l = static_cast<float>(x), t = static_cast<float>(y);
  const float r = static_cast<float>(x + w), b = static_cast<float>(y + h);
  return {glm::vec2{l, t}, {r, t}, {l, b}, {r, b}};
}

// The six vertices of two triangles from four corners (top-left, top-right, bottom-left,
// bottom-right): TL, TR, BL, TR, BR, BL.
constexpr std::array<std::size_t, 6> HUD_QUAD_ORDER = {0, 1, 2, 1, 3, 2};

struct HudTexturedLook {
  std::array<glm::vec2, 4> corners;
  std::array<glm::vec2, 4> uvs;
  std::uint8_t r, g, b;
  std::uint16_t palette;
  std::uint8_t page, abr;
  bool semi, raw;
};

void hud_push_quad(HudQuadMesh& out, const std::array<glm::vec2, 4>& corners, float offset, float z,
                   const glm::vec4& colour) {
  for (const std::size_t k : HUD_QUAD_ORDER) {
    // Turns HUD space, with its origin at the top left and y downwards, into a space centred on
    // the screen with y upwards. The spread offset is added to x alone.
    out.positions.emplace_back(corners[k].x - HUD_WIDTH / 2 + offset, HUD_HEIGHT / 2 - corners[k].y,
                               z);
    out.colors.push_back(colour);
  }
}

void hud_textured(HudQuadMesh& out, const HudTexturedLook& look, const HudPageTable& pages,
                  float offset, float z) {
  // Blend 3 adds a quarter of the colour, so the colour itself is scaled. Blend 0 mixes half and
  // half, which is done through alpha. The other blends, and opaque quads, keep both at 1.
  const float s = look.semi && look.abr == 3 ? 0.25f : 1.0f;
  const float alpha = look.semi && look.abr == 0 ? 0.5f : 1.0f;
  const glm::vec4 colour = look.raw ? glm::vec4{s, s, s, alpha}
                                    : glm::vec4{hud_channel(look.r, s), hud_channel(look.g, s),
                                                hud_channel(look.b, s), alpha};
  hud_push_quad(out, look.corners, offset, z, colour);
  for (const std::size_t k : HUD_QUAD_ORDER) out.uvs.push_back(look.uvs[k]);
  // A quarter-texel inset keeps neighbouring texels from bleeding in at the edges.
  for (int axis = 0; axis < 2; ++axis) {
    float lo = out.uvs[0][axis], hi = out.uvs[0][axis];
    for (const glm::vec2& uv : out.uvs) {
      lo = std::min(lo, uv[axis]);
      hi = std::max(hi, uv[axis]);
    }
    if (hi - lo <= 1.0f / 512) continue;
    for (glm::vec2& uv : out.uvs) {
      if (uv[axis] == lo)
        uv[axis] += 1.0f / 1024;
      else if (uv[axis] == hi)
        uv[axis] -= 1.0f / 1024;
    }
  }
  // The page's blend bits are removed from the key because the blend is kept there separately;
  // otherwise one page would be converted and cached several times. The sprite's palette number is
  // added to the page's palette word.
  const auto [tpage, clut] = hud_page_pair(pages, look.page);
  out.key = {static_cast<std::uint16_t>(tpage & ~HUD_PAGE_BLEND_BITS),
             static_cast<std::uint16_t>(clut + look.palette), true, look.semi, look.abr};
  if (!look.semi) return;
  FxPrim fx;
  // Vertices 0, 1, 2 and 4 of the six are the four distinct corners: top-left, top-right,
  // bottom-left, bottom-right. This depends on HUD_QUAD_ORDER and must change with it.
  const std::array<std::size_t, 4> at = {0, 1, 2, 4};
  const glm::vec3 tint =
      look.raw ? glm::vec3{1, 1, 1} : glm::vec3{look.r / 128.0f, look.g / 128.0f, look.b / 128.0f};
  for (std::size_t c = 0; c < 4; ++c) {
    const glm::vec3& p = out.positions[at[c]];
    // Goes back to texel units from the coordinates after the inset, so the effect primitive
    // samples the same area as the mesh.
    const glm::vec2& uv = out.uvs[at[c]];
    fx.corners[c] = {uv.x * 256, uv.y * 256, p.x, p.y, p.z, tint.r, tint.g, tint.b};
  }
  fx.texture = 1;
  out.fx = fx;
}

// The effect primitive's fields every HUD primitive shares; corners, texture and colour are set
// by the caller first.
void hud_finish_fx(HudQuadMesh& out) {
  // Opaque primitives have no effect part and are left alone. The rest get the mean of their
  // corners as centre, and the page, palette and blend from the key, which must be set before
  // this.
  if (!out.fx) return;
  FxPrim& fx = *out.fx;
  glm::vec3 centre{0.0f};
  for (const FxCorner& c : fx.corners) centre += glm::vec3{c.x, c.y, c.z};
  fx.centre = centre / 4.0f;
  fx.ground_eps = -1.0f;
  fx.depth_pull = 0;
  fx.tpage = out.key.tpage;
  fx.clut = out.key.clut;
  fx.semi = 1;
  fx.abr = out.key.abr;
  fx.triangle = 0;
  fx.depth_test = 1;
  fx.view = FX_VIEW_HUD;
  fx.layer = 0;
}

}  // namespace

// Shapes made of points get the box around them; sprites and the remaining kinds are rectangles
// already. Positions are HUD units before any spreading.
HudBox hud_prim_bounds(const HudPrim& prim) {
  return std::visit(
      [](const auto& p) -> HudBox {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, assets::Quad>)
          return hud_box_of_points(p.corners);
        else if constexpr (std::is_same_v<T, assets::FlatTri> || std::is_same_v<T, assets::Line>)
          return hud_box_of_points(p.points);
        else
          return hud_box_of_rect(p.x, p.y, p.w, p.h);
      },
      static_cast<const HudPrim::variant&>(prim));
}

// Joins boxes that lie close together both ways, directly or through a chain of others, so a
// value, its label and its badge form one group. Pairs are compared one by one, which grows with
// the square of the list's length.
HudGroups hud_spread_groups(std::span<const HudBox> boxes) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j) {
      const HudBox& a = boxes[i];
      const HudBox& b = boxes[j];
      if (hud_gap(a.min_x, a.max_x, b.min_x, b.max_x) > HUD_GROUP_GAP) continue;
      if (hud_gap(a.min_y, a.max_y, b.min_y, b.max_y) > HUD_GROUP_GAP) continue;
      parent[hud_find(parent, i)] = hud_find(parent, j);
    }
  HudGroups out;
  out.of.resize(n);
  std::vector<std::uint32_t> index_of_root(n, UINT32_MAX);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t root = hud_find(parent, i);
    // Groups are numbered in the order of their first member, and UINT32_MAX marks a root without
    // a number yet. The group's box starts from that member and grows with the others.
    if (index_of_root[root] == UINT32_MAX) {
      index_of_root[root] = static_cast<std::uint32_t>(out.boxes.size());
      out.boxes.push_back(boxes[i]);
    }
    const std::uint32_t g = index_of_root[root];
    HudBox& box = out.boxes[g];
    box = {std::min(box.min_x, boxes[i].min_x), std::min(box.min_y, boxes[i].min_y),
           std::max(box.max_x, boxes[i].max_x), std::max(box.max_y, boxes[i].max_y)};
    out.of[i] = g;
  }
  return out;
}

std::vector<float> hud_spread_offsets(std::span<const HudBox> group_boxes,
                                      std::span<const std::uint32_t> group_of, float extra_width) {
  std::vector<float> out(group_of.size(), 0.0f);
  // A group moves by half the extra width only when it lies wholly in the outer 30 percent of a
  // side; with a width of 512 that is up to 153.6 or from 358.4. The decision is made per group,
  // so its parts keep their distances. Groups in the middle stay put.
  for (std::size_t i = 0; i < group_of.size(); ++i) {
    const HudBox& g = group_boxes[group_of[i]];
    if (g.max_x <= HUD_LEFT_EDGE)
      out[i] = -0.5f * extra_width;
    else if (g.min_x >= HUD_RIGHT_EDGE)
      out[i] = 0.5f * extra_width;
  }
  return out;
}

// Turns one primitive into triangles. Textured kinds go through hud_textured, flat ones get a
// plain colour, and the last branch is a half-transparent black rectangle. The helpers append to
// the mesh, so it has to start empty.
HudQuadMesh hud_quad_mesh(const HudPrim& prim, const HudPageTable& pages, float offset, float z) {
  HudQuadMesh out;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, assets::Quad>) {
          HudTexturedLook look{};
          for (std::size_t k = 0; k < 4; ++k) {
            look.corners[k] = {static_cast<float>(p.corners[k].x),
                               static_cast<float>(p.corners[k].y)};
            look.uvs[k] = {p.uvs[k].u / 256.0f, p.uvs[k].v / 256.0f};
          }
          look.r = p.r, look.g = p.g, look.b = p.b;
          look.palette = p.palette, look.page = p.tpage, look.abr = p.abr;
          look.semi = p.semi, look.raw = false;
          hud_textured(out, look, pages, offset, z);
        } else if constexpr (std::is_same_v<T, assets::HudSprite>) {
          HudTexturedLook look{};
          look.corners = hud_rect_corners(p.x, p.y, p.w, p.h);
          const float u0 = p.u / 256.0f, v0 = p.v / 256.0f;
          const float u1 = static_cast<float>(p.u + p.uw) / 256.0f;
          const float v1 = static_cast<float>(p.v + p.vh) / 256.0f;
          look.uvs = {glm::vec2{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
          look.r = p.r, look.g = p.g, look.b = p.b;
          look.palette = p.palette, look.page = p.tpage, look.abr = p.abr;
          look.semi = p.semi != 0, look.raw = p.raw != 0;
          hud_textured(out, look, pages, offset, z);
        } else if constexpr (std::is_same_v<T, assets::FlatTri>) {
          const glm::vec4 colour = hud_flat_colour(p.r, p.g, p.b);
          for (const assets::HudPoint& q : p.points) {
            out.positions.emplace_back(static_cast<float>(q.x) - HUD_WIDTH / 2 + offset,
                                       HUD_HEIGHT / 2 - static_cast<float>(q.y), z);
            out.colors.push_back(colour);
          }
        } else if constexpr (std::is_same_v<T, assets::Line>) {
          // The ends are moved to pixel centres, and the line becomes a quad one unit wide, half a
          // unit to each side of it.
          const glm::vec2 a{p.points[0].x + 0.5f, p.points[0].y + 0.5f};
          const glm::vec2 b{p.points[1].x + 0.5f, p.points[1].y + 0.5f};
          const glm::vec2 d = b - a;
          const float length = std::sqrt(d.x * d.x + d.y * d.y);
          // Leaves the mesh empty and avoids dividing by the zero length. hud_update still gives
          // such a primitive its place in the pool, with no vertices.
          if (length == 0) return;  // no direction: nothing to draw
          const glm::vec2 n = glm::vec2{-d.y, d.x} / length * 0.5f;
          hud_push_quad(out, {a + n, b + n, a - n, b - n}, offset, z,
                        hud_flat_colour(p.r, p.g, p.b));
        } else if constexpr (std::is_same_v<T, assets::FlatRect>) {
          hud_push_quad(out, hud_rect_corners(p.x, p.y, p.w, p.h), offset, z,
                        hud_flat_colour(p.r, p.g, p.b));
        } else {
          hud_push_quad(out, hud_rect_corners(p.x, p.y, p.w, p.h), offset, z,
                        glm::vec4{0, 0, 0, 0.5f});
          out.key = {0, 0, false, true, 0};
          FxPrim fx;
          // The black rectangle is mixed in the manner of blend 0 and carries its own effect
          // primitive with zero colour, using the same four vertices as the textured quads.
          const std::array<std::size_t, 4> at = {0, 1, 2, 4};
          for (std::size_t c = 0; c < 4; ++c) {
            const glm::vec3& q = out.positions[at[c]];
            fx.corners[c] = {0, 0, q.x, q.y, q.z, 0, 0, 0};
          }
          out.fx = fx;
        }
      },
      static_cast<const HudPrim::variant&>(prim));
  // Untextured kinds get zero coordinates so that the vertex arrays have equal lengths.
  if (out.uvs.empty()) out.uvs.assign(out.positions.size(), glm::vec2{0, 0});
  hud_finish_fx(out);
  return out;
}

namespace {

bool hud_debug_on() { return std::getenv("GWR_HUD_DEBUG") != nullptr; }

// The frame's list: an overlay, the two-player, the one-player or the text-only HUD.
std::vector<HudPrim> hud_frame_list(const engine::World& world, const HudRender& r) {
  // An overlay comes first and hides the race HUD, bringing the item pieces only when asked. Next
  // comes the split HUD, then the one-player HUD, which needs both views. Item input without a
  // view gives an empty list, and a view without items gives just the race texts.
  const OverlayPrims* overlay = world.get_resource<OverlayPrims>();
  const ItemHudView* items = world.get_resource<ItemHudView>();
  const HudView* view = world.get_resource<HudView>();
  const bool have_items = items != nullptr && items->input.has_value();
  if (overlay != nullptr && overlay->prims) {
    std::vector<HudPrim> out = *overlay->prims;
    if (overlay->with_items == 1 && have_items) {
      std::vector<HudPrim> more = overlay_item_group(r.tables, r.item_tables, *items->input);
      out.insert(out.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    }
    return out;
  }
  if (const SplitHud* split = world.get_resource<SplitHud>()) {
    std::vector<HudPrim> out = two_player_hud(r.tables, r.item_tables, *split);
    if (hud_debug_on())
      fmt::print("two_hud mode {} cd {} fin {} {} prims {}\n", split->players[0].race_mode,
                 split->players[0].msg_timer, split->players[0].finished != 0,
                 split->players[1].finished != 0, out.size());
    return out;
  }
  const bool have_view = view != nullptr && view->hud.has_value();
  if (have_items)
    return have_view ? one_player_hud(r.tables, r.item_tables, *view->hud, *items->input)
                     : std::vector<HudPrim>{};
  std::vector<HudPrim> out;
  if (have_view) {
    const auto sprites = hud_race_texts(r.tables, *view->hud);
    assets::hud_push_sprites(out, sprites);
  }
  return out;
}

// The overlay's list when it is the whole frame list (no item group behind it), compared where it
// lies: a still menu page costs no copy of its list.
const std::vector<HudPrim>* hud_overlay_alone(const engine::World& world) {
  const OverlayPrims* overlay = world.get_resource<OverlayPrims>();
  if (overlay == nullptr || !overlay->prims) return nullptr;
  const ItemHudView* items = world.get_resource<ItemHudView>();
  if (overlay->with_items == 1 && items != nullptr && items->input.has_value()) return nullptr;
  return &*overlay->prims;
}

// Called on unchanged frames as well as after a rebuild, since the semi-transparent parts are
// handed over as effect primitives each frame and not left in the scene.
void hud_append_fx(engine::World& world, const std::vector<FxPrim>& cache) {
  if (cache.empty()) return;
  if (FxPrims* fx = world.get_resource_mut<FxPrims>())
    fx->prims.insert(fx->prims.end(), cache.begin(), cache.end());
}

engine::render::MaterialHandle hud_material(engine::World& world, HudRender& r,
                                            const HudMaterialKey& key) {
  // Materials are made once per key and kept, so a returning page, palette and blend cost neither
  // a conversion nor a new material.
  if (const auto it = r.materials.find(key); it != r.materials.end()) return it->second;
  engine::render::Material m;
  m.base_color = {1, 1, 1, 1};
  m.unlit = true;
  m.double_sided = true;
  m.fog_enabled = false;
  // Pages are taken unsmoothed, which keeps the HUD's texels sharp. Untextured quads show their
  // vertex colour alone.
  if (key.textured) {
    VramTextures& vram = world.resource_mut<VramTextures>();
    m.base_color_texture =
        vramtex_page_image(vram, world.init_resource<ImageStore>(), key.tpage, key.clut, false);
  }
  // Opaque quads cut out texels with alpha below 0.5, so transparent texels stay holes without any
  // sorting. Blends 1 and 3 add to the background, and the others mix with it.
  if (!key.semi)
    m.alpha_mode = {engine::render::AlphaModeKind::Mask, 0.5f};
  else if (key.abr == 1 || key.abr == 3)
    m.alpha_mode = {engine::render::AlphaModeKind::Add, 0.5f};
  else
    m.alpha_mode = {engine::render::AlphaModeKind::Blend, 0.5f};
  auto handle = world.init_resource<MaterialStore>().add(std::move(m));
  r.materials.emplace(key, handle);
  return handle;
}

void hud_mesh_fill(engine::render::Mesh& mesh, HudQuadMesh&& q) {
  // The count is taken before the positions are moved out. The vertices are already in triangle
  // order, so the indices just count up. The arrays are replaced whole, which lets a pooled mesh
  // change from six vertices to three or none.
  const std::size_t n = q.positions.size();
  mesh.positions = std::move(q.positions);
  mesh.uvs = std::move(q.uvs);
  mesh.colors = std::move(q.colors);
  mesh.normals.assign(n, glm::vec3{0, 0, 1});
  mesh.indices.resize(n);
  for (std::size_t k = 0; k < n; ++k) mesh.indices[k] = static_cast<std::uint32_t>(k);
}

}  // namespace

void hud_update(engine::World& world) {
  const HudRender* current = world.get_resource<HudRender>();
  // The tables and the converted video memory must both exist; until the course is loaded there is
  // nothing to draw with.
  if (current == nullptr || !world.has_resource<VramTextures>()) return;
  const bool same_width = current->extra_width == current->built_extra_width;
  const std::vector<HudPrim>* overlay_alone = hud_overlay_alone(world);
  // The cheap test comes first: a lone overlay equal to the last list at the same width needs
  // neither a copy nor a rebuild. The second test below does the same for lists that have to be
  // put together first.
  if (overlay_alone != nullptr && same_width && current->last_prims &&
      *current->last_prims == *overlay_alone) {
    hud_append_fx(world, current->fx_cache);
    return;
  }
  std::vector<HudPrim> prims = hud_frame_list(world, *current);
  if (current->last_prims && *current->last_prims == prims && same_width) {
    hud_append_fx(world, current->fx_cache);
    return;
  }

  // Write access is taken only after both tests have found a change, so a still HUD leaves the
  // resource untouched.
  HudRender& r = *world.get_resource_mut<HudRender>();
  const std::size_t n = prims.size();
  std::vector<float> offsets(n, 0.0f);
  const OverlayPrims* overlay = world.get_resource<OverlayPrims>();
  const bool no_spread = overlay != nullptr && overlay->prims && overlay->no_spread == 1;
  // Spreading is needed only on a target wider than 4:3, and an overlay can refuse it to keep its
  // layout whole. The offsets stay 0 otherwise.
  if (n > 0 && r.extra_width > 0 && !no_spread) {
    std::vector<HudBox> boxes;
    boxes.reserve(n);
    for (const HudPrim& p : prims) boxes.push_back(hud_prim_bounds(p));
    const HudGroups groups = hud_spread_groups(boxes);
    offsets = hud_spread_offsets(groups.boxes, groups.of, r.extra_width);
  }

  r.fx_cache.clear();
  MeshStore& meshes = world.init_resource<MeshStore>();
  for (std::size_t i = 0; i < n; ++i) {
    // The first entry gets the largest z and the last gets 0.01, so earlier entries are in front.
    // The list builders above depend on this order.
    const float z = static_cast<float>(n - i) * HUD_DEPTH_STEP;
    HudQuadMesh q = hud_quad_mesh(prims[i], r.page_table, offsets[i], z);
    if (q.fx) r.fx_cache.push_back(*q.fx);
    // The key and the effect part are used before the mesh data is moved out of q further down.
    const bool semi = q.key.semi;
    const engine::render::MaterialHandle material = hud_material(world, r, q.key);
    // A semi-transparent quad keeps its entity and mesh but hidden, because it is drawn through
    // its effect primitive; showing both would blend it twice.
    const engine::Visibility visibility =
        semi ? engine::Visibility::Hidden : engine::Visibility::Inherited;
    // Entities and meshes are reused by list position and the pool only grows, so a changing HUD
    // does not keep spawning and removing them. Material and visibility are written only when they
    // differ.
    if (i < r.pool.size()) {
      const HudPooled& pooled = r.pool[i];
      engine::render::Mesh* mesh = meshes.get_mut(pooled.mesh);
      if (mesh == nullptr)
        base::fatal(fmt::format("HUD quad {}: its mesh is gone from the mesh store", i));
      hud_mesh_fill(*mesh, std::move(q));
      world.set_if_neq(pooled.entity, material);
      world.set_if_neq(pooled.entity, visibility);
    } else {
      engine::render::Mesh mesh;
      hud_mesh_fill(mesh, std::move(q));
      engine::render::MeshHandle handle = meshes.add(std::move(mesh));
      const engine::Entity e =
          world.spawn(handle, material, engine::Transform{}, visibility,
                      engine::RenderLayers::layer(HUD_RENDER_LAYER), HudQuad{});
      r.pool.push_back({e, std::move(handle)});
    }
  }
  // When the list is shorter than before, the surplus entities are hidden and kept for later.
  // Without this, the previous frame's last quads would stay on screen.
  for (std::size_t i = n; i < r.pool.size(); ++i)
    world.set_if_neq(r.pool[i].entity, engine::Visibility::Hidden);
  // Remembering the list and the width it was built for is what lets the next frame skip the work.
  // Both belong at the end, after the pool matches them.
  r.last_prims = std::move(prims);
  r.built_extra_width = r.extra_width;
  hud_append_fx(world, r.fx_cache);
}

}  // namespace gw::game
