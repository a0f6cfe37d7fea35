// libs/sim/tick.cpp: the session tick: every step in the game's order, on the session's karts.
#include "sim/tick.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "sim/ai.hpp"
#include "sim/breakables.hpp"
#include "sim/camera.hpp"
#include "sim/camera_step.hpp"
#include "sim/chicken.hpp"
#include "sim/director.hpp"
#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/items/pickups.hpp"
#include "sim/items/weapons.hpp"
#include "sim/kart_update.hpp"
#include "sim/lifts.hpp"
#include "sim/objects.hpp"
#include "sim/particles.hpp"
#include "sim/progress.hpp"
#include "sim/race.hpp"
#include "sim/render.hpp"
#include "sim/stunt.hpp"
#include "sim/tick_helpers.hpp"
#include "sim/title.hpp"
#include "sim/watch.hpp"
#include "sim/water.hpp"
#include "sim/weather.hpp"

namespace gw::sim {
namespace {

using Karts = std::vector<KartState>;

// Takes the length first and then the index, the reverse of index_fault. It does not return, so a
// caller may index straight after its check.
[[noreturn]] void bounds_fault(std::size_t len, std::size_t index) {
  index_fault(static_cast<std::uint64_t>(index), len);
}

// Refills a buffer kept between ticks, so its capacity is reused. The span is good only until the
// same buffer is filled again or the kart vector changes size.
std::span<KartState* const> pointers(std::vector<KartState*>& out, Karts& karts) {
  out.clear();
  for (KartState& k : karts) out.push_back(&k);
  return out;
}

std::shared_ptr<TitleScene> title_scene(const SimSession& s) { return s.world.scene_share; }

void kart_points(std::vector<Point3>& out, const Karts& karts) {
  out.clear();
  for (const KartState& k : karts) out.push_back({k.anchor_x, k.floor_level, k.anchor_z});
}

/// The world's optional path list: the challenge objects the camera watches, the scripted path.
std::span<const Point3> optional_path_list(const CourseWorld& w) {
  if (w.special_paths[2]) return *w.special_paths[2];
  return {};
}

// Adapter with the signature chicken_tick expects of its rumble callback.
void rumble_request(KartState& kart, std::uint8_t strength, std::uint8_t length) {
  kart_shake_request(kart, strength, length);
}

// --- prologue and the finishes by rule ----------------------------------------------------------

void finish_by_rule(SimSession& s, Karts& karts) {
  // In race kinds 2 and 7 without a time limit, and while next_place still reads 1, every player's
  // kart that has not finished is marked finished in first place at once. Karts at or beyond the
  // player count are left alone.
  RaceContext& r = s.race;
  if (!((r.race_kind == 2 || r.race_kind == 7) && r.time_limit_on == 0 && r.next_place == 1 &&
        !karts.empty()))
    return;
  for (KartState& k : karts) {
    KartState& w = k;
    if (!(std::int32_t{w.index} < std::int32_t{r.players} && w.finished == 0)) continue;
    w.finished = 1;
    w.shown_place = 1;
    w.place = 1;
    if (r.no_announce == 0 && r.announcements.size() <= 255)
      r.announcements.push_back(
          Announcement{static_cast<std::uint16_t>(std::uint32_t{w.character} << 8), 3});
    // The mask keeps the shift within the 32 bits of the word; a larger slot would make the shift
    // undefined.
    if ((r.course_flags & 0x10) != 0 && w.index == 0) r.record_wins |= 1u << (r.record_slot & 31);
    // Rounds the time to the nearest multiple of 3: 100 has remainder 1 and becomes 99, while 101
    // has remainder 2 and becomes 99 + 3 = 102. The record below is compared with the rounded
    // time.
    const std::int32_t rem = w.race_time % 3;
    w.race_time = wrap_sub(w.race_time, rem);
    if (rem >= 2) w.race_time = wrap_add(w.race_time, 3);
    if (r.course_flags == 0 && r.game_type == 2 && r.race_kind == 2 && r.no_catchup == 0) {
      // A kart already driven by the computer cannot set a record. This has to be read before the
      // end of the loop body, which sets the same bit.
      if ((w.mood & 1) == 0 && w.race_time < r.record_lap) {
        r.record_lap = w.race_time;
        r.record_lap_kart = static_cast<std::uint8_t>(w.index);
      }
    } else if (r.race_kind == 7) {
      r.item_word = static_cast<std::uint16_t>(r.item_word | 0x100);
      race_sound_push(r, SoundRequest{0, 36, 5000, 128, 128, 0});
    }
    w.view_toggle = 0x80;
    // Bit 0 hands the kart to the computer: update_karts tests it to choose between ai_pad_word
    // and a controller.
    w.mood = static_cast<std::uint16_t>(w.mood | 1);
  }
}

// Handles races with a time limit and returns whether the race has no record slot. Only
// all_humans_finished uses the answer, and only for race kind 11. Courses 29 and 30 are treated as
// having no limit.
bool timed_kinds(SimSession& s, Karts& karts) {
  RaceContext& r = s.race;
  if (!(r.time_limit_on != 0 && r.course != 29 && r.course != 30))
    return r.record_slot == NO_RECORD_SLOT;
  if (karts.empty()) bounds_fault(0, 0);
  KartState& p = karts[0];
  if (p.finished == 0 && r.finish_marks != 0) {
    p.finished = 1;
    p.view_toggle = 0x80;
    p.mood = static_cast<std::uint16_t>(p.mood | 1);
  }
  const std::uint8_t w = r.record_slot;
  if (w == NO_RECORD_SLOT) return true;
  if (r.game_type == 3)
    r.record_wins |= 1u << (w & 31);
  else
    r.course_flags = 0x10;
  return false;
}

// Closes the race once every player's kart has finished. Setting race_kind to 10 also ends this
// step's own work, because 10 is not among the kinds accepted here, so the announcement cannot be
// repeated on the next tick.
void all_humans_finished(SimSession& s, Karts& karts, bool no_record) {
  RaceContext& r = s.race;
  if (r.race_kind > 20) return;
  const bool kinds = ((r.race_kind == 1 || r.race_kind == 2 || r.race_kind == 3 ||
                       r.race_kind == 7 || r.race_kind == 20) &&
                      r.no_announce == 0) ||
                     (r.race_kind == 11 && r.no_announce == 0 && no_record);
  if (!kinds) return;
  std::uint32_t done = 0;
  for (const KartState& k : karts)
    if (std::int32_t{k.index} < std::int32_t{r.players} && k.finished != 0) ++done;
  // Computer karts are not counted, so the race can close while they are still driving. With no
  // players at all it stays open.
  if (done < 1 || done != r.players) return;
  bool skip_announce = false;
  if (r.race_kind == 2 && r.two_player_field != 0 && r.players < r.racers) {
    battle_resolve(karts, r, s.world.exe);
    // The kinds test above let the race through only with no_announce at 0, so a non-zero value
    // here was set by battle_resolve.
    skip_announce = r.no_announce != 0;
  }
  if (!skip_announce && r.race_kind == 1 && r.no_catchup == 0 && !karts.empty()) {
    const KartState& p = karts[0];
    if (p.place <= 1 && ((r.course_flags & 0x08) == 0 || p.damage <= 999))
      r.announcements.push_back(Announcement{1, 0});
  }
  r.race_kind = 10;
  r.vblank_total = 0;
}

// --- the kart updates
// -----------------------------------------------------------------------------

const DriverBlock& driver_block(SimSession& s, const Karts& karts, std::uint16_t racers_now) {
  DriverBlock& b = tick_buffers(s).driver;
  kart_points(b.kart_points, karts);
  b.racers = racers_now;
  b.place = karts.empty() ? 0 : karts[0].place;
  b.flags = karts.empty() ? 0 : static_cast<std::uint8_t>(karts[0].mood);
  // Packs two settings into one 16-bit value, the cap in the high byte: a skill of 5 with a cap of
  // 2 gives 0x0205.
  b.look_threshold = static_cast<std::int16_t>(s.race.ai_skill | (s.race.ai_skill_cap << 8));
  b.item_flag = s.race.item_flag;
  return b;
}

std::uint16_t computer_pad(SimSession& s, Karts& karts, std::size_t i, std::uint16_t racers_now) {
  RaceContext& r = s.race;
  const DriverBlock& block = driver_block(s, karts, racers_now);
  std::array<std::uint16_t, 2>& pair = karts[i].path_pair;
  // With items off, bits 8 to 11 of the pad word are cleared, so a computer driver cannot press
  // them whatever it decides.
  const auto mask = [&](std::uint16_t p) {
    return s.session_options.items_on != 0 ? p : static_cast<std::uint16_t>(p & 0xF0FF);
  };
  // At 60 ticks a second the driver thinks only on phase 0, with the step counted as two VBlanks,
  // and phase 1 repeats the cached word. The random seed is then drawn from at the same rate as at
  // 30.
  if (r.hz60 != 0) {
    const std::size_t j = std::min<std::size_t>(i, 7);
    if (r.tick_phase == 1) return r.ai_pad_cache[j];
    std::uint16_t pad = 0;
    tick_at_two_vblanks(r,
                        [&] { pad = ai_pad_word(karts[i], pair, r, block, s.world, s.rand_seed); });
    pad = mask(pad);
    r.ai_pad_cache[j] = pad;
    return pad;
  }
  return mask(ai_pad_word(karts[i], pair, r, block, s.world, s.rand_seed));
}

// Takes the models left by a title-scene respawn during this kart's update. The exchange empties
// the slot even when the result is not used, so a leftover never reaches the next kart. Entry i -
// 1 belongs to kart i, since kart 0 has no entry.
void take_handoff(SimSession& s, std::size_t i) {
  const std::shared_ptr<TitleScene> scene = title_scene(s);
  if (!scene) return;
  std::optional<KartEntry> handoff =
      scene->kart_handoff.with([](std::optional<KartEntry>& h) { return std::exchange(h, {}); });
  // The respawn replaced the kart's state in place; kart 0's models are the set-up's.
  if (!handoff || i == 0) return;
  if (i - 1 >= s.kart_entries.size()) bounds_fault(s.kart_entries.size(), i - 1);
  s.kart_entries[i - 1] = std::move(*handoff);
}

// Updates the karts in index order, each one seeing the new state of those before it. Changing the
// order would change both the collisions of state between karts and the draws from the shared
// seed.
void update_karts(SimSession& s, Karts& karts, std::uint16_t pad, std::uint16_t racers_now,
                  TickFrame& frame, const ItemFrame& views) {
  RaceContext& r = s.race;
  const CourseProgress& course = *frame.course;
  const ItemViews held = item_view_points(views);
  const items::SpecialsEnv env = specials_env(r, s.world, held);
  frame.karts = pointers(tick_buffers(s).karts, karts);
  for (std::size_t i = 0; i < karts.size(); ++i) {
    frame.specials = &env;
    // Refreshed before every kart, so a finish or a lap made earlier in this same loop is already
    // visible to the karts that follow.
    r.racer_done = {};
    for (std::size_t k = 0; k < karts.size() && k < r.racer_done.size(); ++k)
      r.racer_done[k] = {karts[k].finished, karts[k].laps};
    const std::span<KartState> all(karts);
    if ((karts[i].mood & 1) != 0) {
      const std::uint16_t p = computer_pad(s, karts, i, racers_now);
      // The kart is passed apart from the spans before and after it, so it never appears among its
      // own rivals. The -1 marks a computer kart; a controlled one passes its index.
      kart_update(karts[i], all.first(i), all.subspan(i + 1), r, s, frame, p, -1, s.rand_seed);
      take_handoff(s, i);
    } else {
      // Kart 0 takes the tick's pad, or a computer pad when autopilot is on, and kart 1 takes the
      // second pad. Autopilot leaves the mood bit clear, so the kart still goes through the path
      // of a controlled one.
      std::uint16_t p = pad;
      if (i == 0 && s.autopilot != 0)
        p = computer_pad(s, karts, 0, racers_now);
      else if (i == 1)
        p = s.pad2;
      kart_update(karts[i], all.first(i), all.subspan(i + 1), r, s, frame, p,
                  static_cast<std::int32_t>(i), s.rand_seed);
    }
    if (i < r.players) {
      std::vector<Point3>& points = tick_buffers(s).kart_points;
      // Filled after kart_update, so the aiming step works with this kart's new position and not
      // the one it had when the tick began.
      points.clear();
      for (const KartState& k : karts) points.push_back(k.pos);
      // The computer drivers' backward path walk, drawing from the session's seed.
      const AiRandom rand = ai_random_from(s.rand_seed);
      const AiPathWalker walk{s.world.terrain, rand};
      ProgressActors actors;
      actors.ai_path_walk = walk;
      kart_aim_step(karts[i], r, course, s.camera_tables, points, actors);
    }
    // env lives only in this function, so the frame must not keep its address; the kart pointers
    // are dropped after the loop for the same reason, as their buffer is refilled later in the
    // tick.
    frame.specials = nullptr;
  }
  frame.karts = {};
}

// --- records, places and the item actors ---------------------------------------------------------

Point3 player_anchor(const SimSession& s) {
  // On the title scene the anchor belongs to the chosen character's model. A character out of
  // range or without a loaded model falls back to the course's own model header.
  const std::shared_ptr<TitleScene> scene = title_scene(s);
  if (!scene) return s.world.model_header;
  const std::uint8_t c = s.player().character;
  if (c < scene->character_models.size() && scene->character_models[c])
    return scene->character_models[c]->anchor;
  return s.world.model_header;
}

void render_records(SimSession& s, Karts& karts) {
  const Point3 anchor = player_anchor(s);
  for (std::size_t i = 0; i < karts.size(); ++i) {
    if (i != 0 && i - 1 >= s.kart_entries.size()) bounds_fault(s.kart_entries.size(), i - 1);
    const Point3 a = i == 0 ? anchor : s.kart_entries[i - 1].anchor;
    kart_render_pose(karts[i], s.world.exe, s.camera_tables, a);
  }
}

StuntGates stunt_gates_of(const CourseWorld& w) {
  StuntGates g;
  g.passed = static_cast<std::uint32_t>(stunt_gates_passed(w.stunt));
  // The ribbon counts 128 units from one point to the next, so the last of 10 points lies at 10 x
  // 128 - 128 = 1152. Sides of different length leave the default in place.
  if (w.stunt.ribbon && w.stunt.ribbon->first.size() == w.stunt.ribbon->second.size())
    g.reverse_end = static_cast<std::int32_t>(w.stunt.ribbon->first.size()) * 128 - 128;
  return g;
}

void item_actors(SimSession& s, Karts& karts, const ItemFrame& frame) {
  RaceContext& r = s.race;
  const std::span<KartState* const> ptrs = pointers(tick_buffers(s).karts, karts);
  if (s.session_options.items_on == 1) {
    const ItemViews held = item_view_points(frame);
    const std::span<const Point3> players = held;
    pickups_tick(ptrs, r.item_block, r.challenge, r, s.world, s.world.special_paths,
                 items::PickupTick{players}, s.rand_seed);
    items::weapons_tick(ptrs, r.item_block, r, s.world, ai_random_from(s.rand_seed));
  }
  // The chicken moves only on the 30 Hz step. Its aim point is copied right after the move, so the
  // cameras later in this tick follow its new position, while the karts' look targets use it from
  // the next tick on.
  if ((r.course_flags & 0x40) != 0 && tick_thirty_hz_step(r)) {
    tick_at_two_vblanks(r, [&] {
      chicken_tick(ptrs, r.chicken_actor, r, s.world, s.rand_seed, s.world.stunt, rumble_request);
    });
    r.chicken.aim_point = {r.chicken_actor.x, r.chicken_actor.y, r.chicken_actor.z};
  }
}

void rumble_out(SimSession& s, Karts& karts) {
  for (std::size_t p = 0; p < 2 && p < karts.size(); ++p)
    s.rumble_out[p] = tick_rumble(karts[p], s.race.vblanks);
}

// --- cameras
// ----------------------------------------------------------------------------------------

Watched watched_of(const SimSession& s, std::uint8_t byte) {
  // The chicken is neither a kart nor a path point, so its watch byte is answered here before
  // resolve_watch sees it.
  if (byte == WATCH_CHICKEN) {
    Watched w;
    w.kind = Watched::Kind::World;
    w.point = s.race.chicken.aim_point;
    return w;
  }
  return resolve_watch(byte, s.karts, s.world.paths.kind7_points, optional_path_list(s.world));
}

/// The tick keeps the stored camera context up to date with what it knows of the race, so that
/// the camera can go on alone while the race stands still. The alternate and overhead views and
/// the event parameters are not the race's: whoever set them keeps them.
void camera_context_update(SimSession& s) {
  const RaceContext& r = s.race;
  CameraContext& c = s.camera_context;
  c.event = static_cast<std::int32_t>(r.course);
  c.start_threshold = static_cast<std::int16_t>(r.start_window);
  c.laps = static_cast<std::int16_t>(r.laps);
  c.challenge = static_cast<std::int16_t>(r.time_limit_on);
  c.challenge_event = r.finish_marks;
  c.attract = r.race_kind == 18 ? 1 : 0;
  // This only raises the flag; when the director has no scene point, flag and eye stay as they
  // were.
  if (s.director.scene_camera_point) {
    c.ev_flag = 1;
    c.fixed_eye = *s.director.scene_camera_point;
  }
}

DirectorInput director_input(const SimSession& s, const KartView& view, std::size_t kart_count) {
  const RaceContext& r = s.race;
  // The stored context supplies the base and the race's live values are written over it, so this
  // order must be kept. With a mode override set, its mode and byte replace the race kind and the
  // zero parameter.
  DirectorInput in = director_input_from_context(s.camera_context);
  in.kart = view;
  in.vblanks = static_cast<std::int32_t>(r.vblanks);
  in.countdown = r.countdown;
  in.game_mode = s.camera_mode_override.flag != 0 ? s.camera_mode_override.mode : r.race_kind;
  in.kart_count = static_cast<std::int16_t>(kart_count);
  in.ev_param = s.camera_mode_override.flag != 0
                    ? static_cast<std::int8_t>(s.camera_mode_override.byte)
                    : std::int8_t{0};
  in.watched = watched_of(s, view.watch);
  return in;
}

/// The view fields the rest of the session reads follow the director's camera.
void view_from_camera(CameraView& v) {
  const RaceCamera& c = v.race_camera;
  v.cam_pos = c.eye;
  for (std::size_t i = 0; i < 3; ++i) v.cam_aim[i] = wrap_add(c.eye[i], c.forward[i]);
  // Keeps the yaw within one turn of 4096 steps: -1 becomes 4095.
  v.cam_yaw = static_cast<std::uint16_t>(c.yaw & 0xFFF);
}

void camera_requests(KartState& kart, const SessionCameraServices& svc) {
  // Without a request from the camera the kart keeps the pair it had.
  if (!svc.kart_bytes()) return;
  const auto [a, b] = *svc.kart_bytes();
  kart.camera_pair = {a, b};
}

void cameras(SimSession& s, Karts& karts) {
  RaceContext& r = s.race;
  const std::size_t n = karts.size();
  const std::int32_t extras = std::max<std::int32_t>(r.extra_karts, 0);
  camera_context_update(s);
  {
    const KartView view = camera_follow(karts[0].bytes, 1, karts[0].trail);
    DirectorInput in = director_input(s, view, n);
    if (r.race_kind == 7 && r.watched_entry >= 0) {
      // Counts from the first of the extra karts, which sit at the end of the list. With 5 karts,
      // 2 of them extra, entry 0 gives 0 + 5 - 2 - 1 = 2 and so kart 3. The 64-bit sum can go
      // negative without wrapping, and the check below then rejects it.
      const std::int64_t e =
          std::int64_t{r.watched_entry} + static_cast<std::int64_t>(n) - extras - 1;
      if (e >= 0 && static_cast<std::size_t>(e) + 1 < karts.size())
        in.other_kart = camera_follow(karts[static_cast<std::size_t>(e) + 1].bytes, 0, KartTrail{});
    }
    // The hold flag is read here and cleared on the next line, so it affects this one camera step
    // only. Both cameras draw from the same seed and cursor, which is why the first must run
    // before the second.
    SessionCameraServices svc(s.world, s.world.stunt, s.rand_seed, r.rand_cursor, s.rand_hold != 0);
    s.rand_hold = 0;
    camera_director(s.camera1.race_camera, in, s.camera_tables, svc);
    view_from_camera(s.camera1);
    camera_requests(karts[0], svc);
  }
  // The second camera is taken out of the session and put back only after it has been stepped.
  // With a single kart it is not put back, so the session goes on with one view.
  std::optional<CameraView> cam2 = std::exchange(s.camera2, std::nullopt);
  if (cam2 && n != 1) {
    if (karts.size() < 2) bounds_fault(0, 0);
    const KartView view = camera_follow(karts[1].bytes, 1, karts[1].trail);
    const DirectorInput in = director_input(s, view, n);
    SessionCameraServices svc(s.world, s.world.stunt, s.rand_seed, r.rand_cursor, false);
    camera_director(cam2->race_camera, in, s.camera_tables, svc);
    view_from_camera(*cam2);
    camera_requests(karts[1], svc);
    s.camera2 = std::move(cam2);
  }
}

// --- effects
// ------------------------------------------------------------------------------------------

void splash_rings(SimSession& s, Karts& karts) {
  RaceContext& r = s.race;
  for (std::size_t i = 0; i < karts.size() && i < r.players; ++i) {
    const KartState& w = karts[i];
    bool emit = w.splash_flag != 0;
    // The byte is drawn only if the kart is in water or its splash gate is open, and 32 of 256
    // values pass, a chance of 1 in 8. Reordering these conditions would move the shared table
    // cursor on other ticks.
    if (!emit && tick_thirty_hz_step(r) &&
        (w.water_depth != 0 || (w.splash_gate != 0 && w.special_state != 0)))
      emit = race_table_next_byte(r, s.world.exe) < 32;
    // Comes after the draw, so the cursor advances the same with or without an effects block.
    if (!r.fx_state) continue;
    TyreMarkRing& ring = r.fx_state->tyres;
    if (emit && tick_thirty_hz_step(r)) {
      const std::size_t j = ring.index;
      if (j >= TYRE_MARK_SLOTS) bounds_fault(TYRE_MARK_SLOTS, j);
      ring.index = static_cast<std::uint8_t>(j + 1 == TYRE_MARK_SLOTS ? 0 : j + 1);
      // Half the side of the square ripple. 4096 counts as a blend of one, so a size of 192 with a
      // blend of 2048 gives 96.
      const auto q =
          static_cast<std::int16_t>((std::int32_t{w.splash_size} * std::int32_t{w.blend}) / 4096);
      const auto nq = static_cast<std::int16_t>(-q);
      TyreMark& m = ring.marks[j];
      m.corners = {{{nq, 0, q}, {q, 0, q}, {q, 0, nq}, {nq, 0, nq}}};
      m.kart_pos = {w.pos[0], w.water_level, w.pos[2]};
      m.fixed = SPLASH_MARK_BYTES;
      m.zero = 2;
      m.grey = {0x80, 0x80, 0x80};
    }
    particles_kart_emitters(ring, i, w.bytes, r.vblanks, s.world.tables);
  }
}

void title_markers(SimSession& s, const Karts& karts) {
  const std::shared_ptr<TitleScene> scene = title_scene(s);
  if (s.race.course != 30 || !scene) return;
  std::vector<MarkerPoint> points;
  for (const KartState& k : karts) points.push_back({k.pos[0], k.pos[2]});
  const std::vector<std::array<std::int32_t, 2>> items = active_item_points(s.race.item_block);
  std::vector<MarkerPoint> item_points(items.begin(), items.end());
  const std::uint32_t vb = s.race.vblanks;
  scene->title_markers.with(
      [&](TitleMarkers& m) { title_markers_tick(m, points, item_points, vb); });
}

void weather(SimSession& s) {
  RaceContext& r = s.race;
  // Mode 2 leaves before anything is drawn or aged, so the seed and the table cursor stay
  // untouched.
  if (weather_mode(r.weather) == 2 || !tick_thirty_hz_step(r)) return;
  const auto view_of = [](const CameraView& c) {
    return WeatherView{c.cam_pos, c.race_camera.forward};
  };
  std::array<WeatherView, 2> held{view_of(s.camera1)};
  if (s.camera2) held[1] = view_of(*s.camera2);
  const std::span<const WeatherView> views(held.data(), s.camera2 ? 2 : 1);
  // VBlanks are read inside the lambda, so the weather gets the count in force while the helper
  // runs it and not the one from before.
  tick_at_two_vblanks(
      r, [&] { weather_tick(r.weather, r, s.world, views, r.vblanks, r.view_byte, s.rand_seed); });
}

void particles(SimSession& s) {
  RaceContext& r = s.race;
  if (!r.fx_state) return;
  const std::vector<std::int16_t>& sine = s.world.tables.sin;
  // The span below needs a full turn of 4096 entries; a shorter table raises a fault instead of
  // reading past its end.
  if (sine.size() < 4096) bounds_fault(sine.size(), 4095);
  EffectsBlock& fx = *r.fx_state;
  particles_tick(fx, r.vblanks, std::span<const std::int16_t>(sine).first(4096));
  const auto v = static_cast<std::int32_t>(r.vblanks);
  for (auto& spark : fx.sparks) {
    const auto life = static_cast<std::int8_t>(spark[SPARK_LIFE_BYTE]);
    const auto d = static_cast<std::int8_t>(wrap_sub(std::int32_t{life}, v));
    spark[SPARK_LIFE_BYTE] = static_cast<std::uint8_t>(d < 0 ? -1 : d);
    for (std::size_t c = 0; c < 3; ++c) {
      // The colour stays full until 7 VBlanks are left and then follows the life in eighths: at 4
      // a channel of 200 shows as 100.
      if (d > 7)
        spark[29 + c] = spark[26 + c];
      else
        spark[29 + c] = static_cast<std::uint8_t>(
            (std::int32_t{spark[26 + c]} * static_cast<std::int8_t>(spark[SPARK_LIFE_BYTE])) / 8);
    }
    // A spark is a raw byte record, so its 32-bit little-endian words are assembled and written
    // back byte by byte, which needs no alignment. Words at 0, 4 and 8 hold the position and those
    // at 12, 16 and 20 the speed.
    const auto word = [&](std::size_t at) {
      return static_cast<std::int32_t>(
          std::uint32_t{spark[at]} | std::uint32_t{spark[at + 1]} << 8 |
          std::uint32_t{spark[at + 2]} << 16 | std::uint32_t{spark[at + 3]} << 24);
    };
    const auto put = [&](std::size_t at, std::int32_t val) {
      const auto u = static_cast<std::uint32_t>(val);
      for (std::size_t b = 0; b < 4; ++b) spark[at + b] = static_cast<std::uint8_t>(u >> (8 * b));
    };
    put(0, wrap_add(word(0), wrap_mul(word(12), v)));
    put(8, wrap_add(word(8), wrap_mul(word(20), v)));
    // The vertical axis moves at least one step even on a tick of zero VBlanks, while the other
    // two then stand still.
    put(4, wrap_add(word(4), wrap_mul(word(16), std::max(v, 1))));
  }
  for (TyreMark& m : fx.tyres.marks) {
    const auto life_word = static_cast<std::uint16_t>(m.fixed[6] | (m.fixed[7] << 8));
    // The low 15 bits count the life. A count that runs below zero is stored as 0x8000, which
    // reads as 0 here on the next tick, so an expired mark is not aged again.
    std::uint16_t t = life_word & 0x7FFF;
    if (t != 0) {
      const std::int64_t left = std::int64_t{t} - std::int64_t{r.vblanks};
      t = left < 0 ? std::uint16_t{0x8000} : static_cast<std::uint16_t>(left);
      // The brightness changes by the signed step in zero for every VBlank, up to 255: 64 with a
      // step of 2 over 2 VBlanks becomes 68.
      const std::int64_t bright =
          std::int64_t{m.fixed[10]} + std::int64_t{static_cast<std::int8_t>(m.zero)} * r.vblanks;
      m.fixed[10] = static_cast<std::uint8_t>(bright >= 256 ? 255 : bright);
    }
    m.fixed[6] = static_cast<std::uint8_t>(t);
    m.fixed[7] = static_cast<std::uint8_t>(t >> 8);
  }
}

void cue_steps(SimSession& s, Karts& karts) {
  RaceContext& r = s.race;
  if (!tick_thirty_hz_step(r)) return;
  // A double step runs all cues twice, one whole pass after the other, so the karts stay in step
  // with each other.
  const int passes = s.camera1.double_step() != 0 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (r.players == 0) continue;
    const auto extras = static_cast<std::size_t>(std::max<std::int32_t>(r.extra_karts, 0));
    // last(extras) is undefined when there are fewer karts than that, so the fault has to come
    // first.
    if (karts.size() < extras) bounds_fault(karts.size(), extras);
    const std::span<KartState> all(karts);
    for (std::size_t k = 0; k < r.players && k < karts.size(); ++k)
      race_cue_step(r, s, karts[k], all.last(extras), extras);
  }
}

}  // namespace

// Strength fades in proportion to the time left, and the lowest bit is cleared: strength 90 with 5
// of 10 left gives 45 and so 44. The output uses the time before this tick is taken off. A length
// of 0 gives no output, which also avoids the division.
std::uint8_t tick_rumble(KartState& w, std::uint32_t vblanks) {
  const auto l = static_cast<std::int8_t>(w.rumble_left);
  const auto n = static_cast<std::int8_t>(w.rumble_length);
  std::uint8_t out = 0;
  if (l != 0 && n != 0) {
    const auto q = static_cast<std::int16_t>((std::int32_t{w.rumble_strength} * l) / n);
    out = static_cast<std::uint8_t>(q & 0xFE);
  }
  if (l != 0)
    w.rumble_left = static_cast<std::uint8_t>(
        std::max<std::int64_t>(std::int64_t{l} - std::int64_t{vblanks}, 0));
  return out;
}

void tick_cursor_step(std::uint32_t& cursor) {
  // Past the end the cursor moves back by the loop length, so it returns into the looping part of
  // the table and not to its beginning.
  cursor += 1;
  if (cursor >= CURSOR_LOOP_END) cursor -= CURSOR_LOOP_LENGTH;
}

// Runs one tick on the session in place. The steps share one seed and one table cursor and read
// each other's results, so moving a step changes the random draws and with them the race. The
// broad order is race flow and finishes, objects and collisions, karts, standings and items, then
// cameras and effects.
void session_tick(SimSession& s, std::uint16_t pad, std::uint32_t vblanks) {
  RaceContext& r = s.race;

  // Prologue.
  r.item_block.item_events.clear();
  Karts& karts = s.karts;
  // Makes room by dropping the oldest entry, then opens one for this tick that later sounds are
  // added to. A front end that never drains the queue thus loses old sounds and does not grow it
  // without limit.
  if (r.sound_queue.size() >= SOUND_QUEUE_LIMIT) r.sound_queue.pop_front();
  r.sound_queue.open(vblanks);
  r.listeners[0] = s.camera1.cam_pos;
  for (KartState& k : karts) k.finish_fx = 0;
  TickFrame frame;
  if (r.course == COURSE_TITLE && s.world.scene_share)
    frame.title_respawn = [&s](KartState& k) { title_respawn(k, s.race, s, s.rand_seed); };
  if (s.camera2) {
    r.listeners[1] = s.camera2->cam_pos;
    frame.players[1] = s.camera2->cam_pos;
    frame.player_aims[1] = s.camera2->cam_aim;
  }
  frame.players[0] = s.camera1.cam_pos;
  frame.player_aims[0] = s.camera1.cam_aim;
  // Race flow is skipped on the first tick. At 60 ticks a second the flag is cleared only in phase
  // 1, so both halves of the first 30 Hz step are skipped alike. The flow step runs before this
  // tick's VBlanks are stored and so still sees the previous count.
  if (s.first_tick != 0) {
    if (!(r.hz60 == 1 && r.tick_phase != 1)) s.first_tick = 0;
  } else if (s.start_stage != 0) {
    race_flow_tick(r, karts, s.flow_flag, s.rand_seed);
  }
  r.vblanks = vblanks;

  // Finishes by rule.
  finish_by_rule(s, karts);
  const bool no_record = timed_kinds(s, karts);
  all_humans_finished(s, karts, no_record);

  // Camera wobble, objects, collisions.
  frame.osc = camera_oscillate(s.cam_wobble, s.world.tables, r.vblanks, r.rand_cursor, s.world.exe);
  race_bob_angles(r, s.world, s.camera1.cam_yaw);
  objects_tick(r, s.world);
  // A one-time reset, applied after the camera wobble and the objects have used the old cursor and
  // before the collisions.
  if (s.cursor_reset) r.rand_cursor = *std::exchange(s.cursor_reset, std::nullopt);
  // Everything below relies on at least one kart, including the remainders by karts.size().
  if (karts.empty()) bounds_fault(0, 0);
  const auto extras = static_cast<std::uint16_t>(std::max<std::int32_t>(r.extra_karts, 0));
  const auto racers_now = static_cast<std::uint16_t>(karts.size() - extras);
  collision_pass(karts, r, s.world, racers_now, karts[0].finished);
  const LookScene scene{r.race_clock, r.players, r.course_flags, r.chicken.aim_point,
                        s.world.paths.kind7_points};
  for (KartState& k : karts) {
    kart_look_target(k, scene);
  }
  // Runs after kart_look_target in order to override it: a finished kart, or one waiting for the
  // start, looks at its camera instead. The shift by 5 turns world units into terrain units, so
  // 6400 becomes 200.
  for (KartState& k : karts) {
    const CameraView& cam = (s.camera2 && k.listener == 1) ? *s.camera2 : s.camera1;
    const KartState& w = k;
    if (cam.cam_follow() != -1 &&
        ((w.flags & (1u << 16)) != 0 ||
         (w.special_state == 0 &&
          ((w.finished != 0 && (w.flags & (1u << 17)) == 0) || r.countdown >= r.start_window)))) {
      k.look_dist = 0;
      k.look_point = {asr(cam.cam_pos[0], 5), asr(cam.cam_pos[1], 5), asr(cam.cam_pos[2], 5)};
    }
  }
  TickBuffers& buffers = tick_buffers(s);
  const CourseProgress& course = buffers.course;
  course_progress_fill(buffers.course, s.world);
  // Only one kart is located on the whole path in each step, to spread the cost; with 5 karts each
  // has its turn every fifth step.
  if (r.countdown == 0 && tick_thirty_hz_step(r)) {
    KartState& k = karts[s.kart_round % karts.size()];
    path_locate(k, course, s.camera_tables);
  }
  r.racers = racers_now;
  if (s.leader_override) {
    frame.leader_progress = static_cast<std::int32_t>(*s.leader_override);
  } else {
    // Kart 0 stands in as leader in case no kart holds place 1.
    frame.leader_progress = karts[0].progress;
    for (const KartState& k : karts)
      if (k.place == 1) {
        frame.leader_progress = k.progress;
        break;
      }
  }

  // Kart updates.
  frame.course = &course;
  frame.look_points = s.world.paths.kind7_points;
  frame.challenge_points = optional_path_list(s.world);
  std::vector<WarpRecord>& warps = buffers.warps;
  warps.clear();
  for (const PointTriple& t : s.world.paths.kind21_triples) {
    WarpRecord w{};
    // Flattens three points into nine numbers, so the z of point 1 lands at 3 x 1 + 2 = 5.
    for (std::size_t p = 0; p < 3; ++p)
      for (std::size_t c = 0; c < 3; ++c) w[3 * p + c] = t[p][c];
    warps.push_back(w);
  }
  // The frame only refers to the buffer, so the warps must not be refilled before the kart updates
  // are done.
  frame.ground.records = warps;
  if (s.world.special_paths[2]) frame.ground.script_points = optional_path_list(s.world);
  frame.ground.script_cursor = {static_cast<std::uint8_t>(r.cycle_index),
                               r.item_block.token_count};
  ItemFrame item_frame;
  item_frame.aims[0] = s.camera1.cam_aim;
  if (s.camera2) item_frame.aims[1] = s.camera2->cam_aim;
  item_frame.players = std::min<std::uint16_t>(r.players, 2);
  update_karts(s, karts, pad, racers_now, frame, item_frame);

  // After the kart updates.
  render_records(s, karts);
  const std::size_t round = s.kart_round % karts.size();
  standings_update(r, course, karts, round, stunt_gates_of(s.world));
  // Written after the standings, which would otherwise overwrite the forced place in the same
  // tick.
  if (s.forced_place.flag != 0) {
    karts[0].place = s.forced_place.place;
    karts[0].shown_place = s.forced_place.place;
    karts[0].place_flash = 0;
  }
  // At 60 ticks a second the turn passes on only in phase 1, so both halves of a 30 Hz step serve
  // the same kart.
  if (!(r.hz60 == 1 && r.tick_phase != 1)) s.kart_round = (s.kart_round + 1) % karts.size();
  if (!r.objects.hooks.empty()) {
    std::vector<Point3>& points = tick_buffers(s).kart_points;
    kart_points(points, karts);
    hooks_tick(r, s.world, points);
  }

  // Taken once and then cleared. The separate 1 or 0 below tells an advance of zero from no
  // advance at all.
  const std::optional<std::uint32_t> advance = std::exchange(s.cursor_advance, std::nullopt);
  items_step(pointers(buffers.karts, karts), r, s, item_frame, s.session_options.items_on,
             advance ? 1u : 0u, advance.value_or(0), s.rand_seed);
  spinners_tick(r);
  if (!r.objects.lifts.empty()) {
    std::vector<LiftLink>& links = buffers.lift_links;
    lift_links_into(links, s.world.paths.objects.object_links);
    if (tick_thirty_hz_step(r))
      tick_at_two_vblanks(
          r, [&] { lifts_tick(r.objects.lifts, r.objects.lift_values, links, r.vblanks); });
    // Outside the 30 Hz gate, so the terrain's lift states are brought up to date on every tick,
    // also on those where the lifts do not move.
    lifts_sync_states(s.world.terrain, s.world.lift_states, links, r.objects.lift_values);
  }
  item_actors(s, karts, item_frame);
  if (!r.objects.breakables.empty())
    breakables_resize(s.world.terrain, s.world.breakable_states, r.objects.breakables);
  kart_voices(karts, r, s.world);
  rumble_out(s, karts);
  if (tick_thirty_hz_step(r)) tick_cursor_step(r.rand_cursor);

  // Cameras, effects and scenes.
  cameras(s, karts);
  splash_rings(s, karts);
  title_markers(s, karts);
  weather(s);
  // Runs after the splashes and the weather, so a ripple laid in this tick already loses this
  // tick's VBlanks.
  particles(s);
  cue_steps(s, karts);

  // End of the tick.
  const std::uint8_t old_stage = std::exchange(s.start_stage, std::uint8_t{2});
  // True only for the first tick of a start, as the stage has just been set to 2. Race flow then
  // runs here at the end, with the one-time VBlank override if there is one; later ticks run it in
  // the prologue.
  if (old_stage != 2 && (s.start_flow & 1) != 0) {
    if (s.vblank_override) r.vblanks = *s.vblank_override;
    s.vblank_override.reset();
    race_flow_tick(r, karts, s.flow_flag, s.rand_seed);
  }
  // Flipped last, because the steps above read the phase and must all see the same one.
  if (r.hz60 != 0) r.tick_phase ^= 1;
}

StepOutcome session_step(SimSession& session, std::uint16_t pad) {
  return session_step(session, pad, session_tick);
}

}  // namespace gw::sim
