// libs/sim/tick_helpers.cpp: the steps the session tick hands off, in the game's order of draws.
#include "sim/tick_helpers.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "assets/ter.hpp"
#include "sim/collide.hpp"
#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/items/items.hpp"
#include "sim/items/kart_fx.hpp"
#include "sim/objects.hpp"
#include "sim/race.hpp"
#include "sim/record_bytes.hpp"
#include "sim/scratch_list.hpp"
#include "sim/stunt.hpp"

namespace gw::sim {

namespace {

// The largest signed 32-bit value, so a real distance compared against it comes out smaller or
// equal.
constexpr std::int32_t NO_LOOK_DISTANCE = 0x7FFFFFFF;

// The rival-near byte, cleared with the rival by the collision pass.
constexpr std::uint32_t REC_RIVAL_NEAR = 1281;

// Record fields of a kart the specials read that the work record does not mirror.
constexpr std::uint32_t REC_FLOOR_FACE = 736;

using record_bytes::get_i32, record_bytes::put_i32, record_bytes::get_u16, record_bytes::put_u16;

// The control lock window in which the announcer may speak of a kart.
bool in_cue_window(const KartState& k) {
  // Only the low 16 bits are compared, so a lock of -1 reads as 65535 and falls outside the
  // window.
  const auto lock = static_cast<std::uint16_t>(k.control_lock);
  return lock >= 801 && lock <= 999;
}

// Takes three bytes from the race table in a fixed order, then replaces the whole request with
// flag 1. Callers must test their conditions first, because calling this already spends the draws.
void cue_draw(RaceContext& race, const ExeText& exe) {
  const std::uint8_t b0 = race_table_next_byte(race, exe);
  const std::uint8_t b1 = race_table_next_byte(race, exe);
  const std::uint8_t b2 = race_table_next_byte(race, exe);
  race.announcer_request = AnnouncerRequest{1, {b0, b1, b2}};
}

// Rounds down where plain division rounds toward zero: -1 / 33 gives 0 with remainder -1, so the
// result becomes -1. race_cue_step relies on this in the first frames, when the earlier frame
// number is negative. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The state of marker i, none when the list does not hold it.
std::optional<std::uint16_t> marker_state(const items::ItemState& items, std::int64_t i) {
  if (i < 0 || static_cast<std::uint64_t>(i) >= items.pickups.size()) return std::nullopt;
  return items.pickups[static_cast<std::size_t>(i)].state;
}

// The spin after a hit, on a kart state's record fields.
void state_spin_setup(KartState& k, RaceContext& race, const ExeText& exe) {
  kart_spin_setup(k, race, exe, 0);
}

}  // namespace

// Visits each pair of karts once, lower index first: three karts give (0,1), (0,2), (1,2). The
// reset loop finishes before the first pair, so it cannot wipe what an earlier pair stored in a
// kart.
void collision_pass(std::span<KartState> karts, RaceContext& race, const CourseWorld& world,
                    std::uint32_t racers, std::uint8_t player_finished) {
  ScratchList<std::int32_t, KART_SCRATCH> rivals(std::max<std::size_t>(karts.size(), 8),
                                                 NO_LOOK_DISTANCE);
  for (KartState& k : karts) {
    k.look_dist = NO_LOOK_DISTANCE;
    k.rival = -1;
    k.warp_kind = 0;
    kart_set_u8(k, REC_RIVAL_NEAR, 0);
  }
  const CollidePass pass{racers, player_finished};
  for (std::size_t i = 1; i < karts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      bool hit = false;
      collide_karts(karts[j], karts[i], race, world, race.catch_event, pass, rivals.span(), hit);
      // The mark goes to kart 0 whichever pair hit, and replaces its other bits. The value 8 is
      // bit 3, which kart_voices turns into the fourth entry of the character's voices.
      if (hit) karts[0].finish_fx = 8;
    }
  }
}

std::uint16_t ai_pad_word(KartState& kart, std::array<std::uint16_t, 2>& path_pair,
                          RaceContext& race, const DriverBlock& driver, const CourseWorld& world,
                          std::uint32_t& rand_seed) {
  KartState& m = kart;
  // Either of these two mood bits gives an empty pad before anything is drawn, so the random
  // cursor stays where it is.
  if ((m.mood & 0x60u) != 0) return 0;
  if (race.game_type == 3) {
    if (m.finished == 0) return 0;
    // Both bytes are drawn before either is tested, so the cost in draws is the same whatever they
    // hold. The first presses Square for 0 to 15, 16 values in 256; a zero in the second changes
    // the path mode.
    const std::uint8_t e = race_table_next_byte(race, world.exe);
    const std::uint8_t g = race_table_next_byte(race, world.exe);
    if (g == 0) m.ai_path_mode = static_cast<std::uint8_t>(~m.ai_path_mode & 1u);
    const std::uint16_t fire = e < 16 ? PAD_SQUARE : 0;
    const std::uint16_t turn = static_cast<std::int8_t>(m.ai_path_mode) < 2 ? PAD_LEFT : PAD_RIGHT;
    return static_cast<std::uint16_t>(fire | turn);
  }
  // The drivers work on the record fields; the path mode travels in the direction byte.
  kart_set_u8(kart, AI_DIRECTION, m.ai_path_mode);
  std::uint16_t pad = 0;
  if (race.game_type == 2 || (race.course_flags & 1u) != 0) {
    pad = ai_drivers_tick(path_pair[0], path_pair[1], kart, race, driver, world, rand_seed);
  } else {
    pad = ai_driver_tick(path_pair[0], kart, race, driver, world, m.ai_path_mode, rand_seed);
  }
  // A driver may have rewritten the direction byte in the record; without this copy the next tick
  // would start from the old mode.
  kart.ai_path_mode = kart_u8(kart, AI_DIRECTION);
  return pad;
}

void hooks_tick(RaceContext& race, const CourseWorld& world, std::span<const Point3> kart_points) {
  const std::uint32_t vb = race.vblanks;
  const auto& paths = world.paths.objects.key_paths;
  auto& hooks = race.objects.hooks;
  for (std::size_t h = 0; h < hooks.size(); ++h) {
    auto& r = hooks[h];
    // The phase has 15 bits and gains 32 per VBlank, so a loop lasts 1024 VBlanks. A carry into
    // bit 15 marks the wrap: 32752 plus 64 for two VBlanks is 32816, which leaves phase 48 and
    // sets the wrapped byte.
    const std::uint32_t sum = get_u16(r, HOOK_PHASE) + vb * 32u;
    const bool wrapped = (sum & 0x8000u) != 0;
    const auto phase = static_cast<std::uint16_t>(wrapped ? sum & 0x7FFFu : sum);
    put_u16(r, HOOK_PHASE, phase);
    r[HOOK_WRAPPED] = wrapped ? 1 : 0;

    // Three consecutive hooks share one path: hooks 0 to 2 use path 0, hooks 3 to 5 path 1.
    const KeyPath& p = table_at(paths, h / 3);
    // 1984 is 31 * 64: the phase is spread over 31 segments of 64 steps, so the path needs 32
    // points. Phase 16384 gives segment 15 and step 32, its midpoint. The position comes out at 32
    // times the key points' scale, hence the shift by 5 and the halved step.
    const std::int32_t t = wrap_mul(phase, 1984);
    const std::int32_t s = t >> 21;
    const std::int32_t f = (t >> 15) & 63;
    const Point3& a = table_at(std::span<const Point3>(p), s);
    const Point3& b = table_at(std::span<const Point3>(p), s + 1);
    Point3 path{};
    for (std::size_t c = 0; c < 3; ++c)
      path[c] = wrap_add(shl(a[c], 5), asr(wrap_mul(wrap_sub(b[c], a[c]), f), 1));

    Point3 display{};
    const std::uint8_t owner = r[HOOK_OWNER];
    // On a wrap the hook jumps to the path's start, even when it has an owner, instead of swinging
    // across from the far end.
    if (wrapped) {
      display = path;
    } else if (owner != 255) {
      // An owner number beyond the supplied points falls back to the path point.
      display = owner < kart_points.size() ? kart_points[owner] : path;
    } else {
      // A free hook swings through its path point, 7/8 of the way back each VBlank.
      for (std::size_t c = 0; c < 3; ++c) {
        // The offset is path minus old display, then added to the path, so the hook lands on the
        // other side: path 1000 and display 920 give 80, shrunk to 70, and display 1070. The
        // stored display must still be last tick's here. At least one step runs, even at zero
        // VBlanks.
        std::int32_t e = wrap_sub(path[c], get_i32(r, HOOK_DISPLAY_POS + 4 * c));
        for (std::uint32_t n = 0; n < std::max<std::uint32_t>(vb, 1); ++n) e = wrap_mul(7, e) / 8;
        display[c] = wrap_add(path[c], e);
      }
    }
    for (std::size_t c = 0; c < 3; ++c) {
      put_i32(r, HOOK_PATH_POS + 4 * c, path[c]);
      put_i32(r, HOOK_DISPLAY_POS + 4 * c, display[c]);
    }
  }
}

// Creates the buffers on first use and returns the same ones afterwards, for as long as the
// session keeps its pointer.
TickBuffers& tick_buffers(SimSession& s) {
  std::shared_ptr<TickBuffers>& b = s.buffers.value;
  if (!b) b = std::make_shared<TickBuffers>();
  return *b;
}

ItemViews item_view_points(const ItemFrame& frame) {
  ItemViews views;
  for (std::size_t v = 0; v < std::min<std::size_t>(frame.players, 2); ++v)
    views.points[views.count++] = {asr(frame.aims[v][0], 5), asr(frame.aims[v][1], 5),
                                   asr(frame.aims[v][2], 5)};
  return views;
}

// The environment holds pointers and references to the race, the world and the view points, so it
// must not outlive them; items_step builds it anew for each call.
items::SpecialsEnv specials_env(RaceContext& race, const CourseWorld& world,
                                std::span<const Point3> views) {
  items::SpecialsEnv env;
  env.exe = &world.exe;
  env.tables = &world.tables;
  env.game_mode = race.race_kind;
  env.race_flags = race.course_flags;
  env.players = race.players;
  env.humans = race.players;
  env.half_tick = race.hz60 != 0 && race.tick_phase != 0;
  env.vblanks = race.vblanks;
  env.views = views;
  env.floor_probe = [&world](
                        std::int32_t x, std::int32_t y,
                        std::int32_t z) -> std::optional<std::pair<std::int32_t, std::uint32_t>> {
    // The second value is an address, 16 bytes per index from the model base: index 3 gives base +
    // 48. With no nearest ground the probe returns nothing.
    const assets::GroundProbe g = assets::ter_ground_probe(world.terrain, x, y, z);
    if (!g.nearest) return std::nullopt;
    return std::pair{g.nearest->second, world.model_base + 16u * g.nearest->first};
  };
  env.kart_floor_face = [](const KartState& k) { return kart_u32(k, REC_FLOOR_FACE); };
  env.spin_setup = [&race, &world](KartState& k) { state_spin_setup(k, race, world.exe); };
  return env;
}

void items_step(std::span<KartState* const> karts, RaceContext& race, const SimSession& session,
                const ItemFrame& frame, std::uint8_t items_on, std::uint32_t advance_flag,
                std::uint32_t advance, std::uint32_t& rand_seed) {
  const CourseWorld& world = session.world;
  // Keeps the points alive for the whole step, since the span below and the environment only refer
  // to them.
  const ItemViews held = item_view_points(frame);
  const std::span<const Point3> views = held;

  if (items_on != 0) {
    const items::SpecialsEnv env = specials_env(race, world, views);
    // The generator works on its own copy of the seed. It is written back at once because the
    // effects further down continue from it.
    PsRand rand_gen{rand_seed};
    items::specials_tick(karts, race.item_block, race, env, rand_gen);
    rand_seed = rand_gen.seed;

    if (advance_flag == 1) {
      // The effects are not run in this case; the cursor skips ahead by the caller's amount
      // instead.
      race.rand_cursor += advance;
    } else {
      if (tick_thirty_hz_step(race)) {
        tick_at_two_vblanks(race, [&] {
          objects_effects_tick(race, world, views, rand_seed);
          std::array<std::int32_t, 3> colour{};
          for (const KartState* k : karts)
            items::kart_fx_tick(k->bytes, race, world.exe, views, race.arena_or_score, race.vblanks,
                                colour);
        });
      }
    }
  } else if ((advance_flag & 1u) != 0) {
    // With items off, bit 0 alone decides, so a flag of 3 also moves the cursor; with items on,
    // only exactly 1 does.
    race.rand_cursor += advance;
  }

  // Runs whether items are on or off, and last, so its draws follow those of the specials and
  // effects.
  items::items_blink_step(race.item_block.blink, race.vblanks,
                          [&] { return race_table_next_byte(race, world.exe); });
}

void spinners_tick(RaceContext& race) {
  const std::uint32_t vb = race.vblanks;
  auto& angles = race.objects.spinner_angles;
  const auto& speeds = race.objects.spinner_speeds;
  for (std::size_t i = 0; i < std::min(angles.size(), speeds.size()); ++i) {
    // Unsigned arithmetic wraps, so negative speeds work too: angle 1 at speed -1 over two VBlanks
    // becomes 0xFFFF, masked to 4095.
    const auto step = static_cast<std::uint16_t>(vb * static_cast<std::uint32_t>(speeds[i]));
    angles[i] = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(angles[i]) + step) & 0xFFFu);
  }

  const auto& objects = race.objects.span_list;
  for (ObjectStateRecord& r : race.objects.course_objects) {
    std::uint8_t u = r[SPINNER_RAMP];
    const std::uint8_t object = r[SPINNER_OBJECT];
    // Ramp and angles advance together one VBlank at a time, so each step uses the ramp reached at
    // that moment.
    for (std::uint32_t n = 0; n < std::max<std::uint32_t>(vb, 1); ++n) {
      // Object 255 keeps the spinner running without a listed object; a number past the list
      // counts as off.
      const bool up = object == 255 || (object < objects.size() && objects[object].on != 0);
      if (up) {
        const auto v = static_cast<std::uint8_t>(u + 2);
        u = static_cast<std::int8_t>(v) >= 64 ? 64 : v;
      } else {
        const auto v = static_cast<std::uint8_t>(u - 2);
        // The signed reading catches the underflow: 1 - 2 is 255 as a byte, or -1, and becomes 0.
        u = static_cast<std::int8_t>(v) > 0 ? v : 0;
      }
      for (std::size_t a = 0; a < 3; ++a) {
        const std::int32_t speed = static_cast<std::int16_t>(get_u16(r, SPINNER_SPEEDS + 2 * a));
        // The ramp is a fraction of 64: speed 100 at ramp 16 turns by 25, at ramp 64 by the full
        // 100.
        const std::int32_t step = speed * std::int32_t{u} / 64;
        put_u16(r, SPINNER_STEPS + 2 * a, static_cast<std::uint16_t>(step));
        put_u16(r, SPINNER_ANGLES + 2 * a,
                static_cast<std::uint16_t>(get_u16(r, SPINNER_ANGLES + 2 * a) + step));
      }
    }
    r[SPINNER_RAMP] = u;
    // Masking once after the loop is enough, because 16-bit wrapping keeps the angle correct
    // modulo 4096.
    for (std::size_t a = 0; a < 3; ++a)
      put_u16(r, SPINNER_ANGLES + 2 * a,
              static_cast<std::uint16_t>(get_u16(r, SPINNER_ANGLES + 2 * a) & 0xFFFu));
  }
}

void kart_voices(std::span<KartState> karts, RaceContext& race, const CourseWorld& world) {
  const std::uint32_t vb = race.vblanks;
  for (std::size_t i = 0; i < std::min<std::size_t>(karts.size(), race.voice_timers.size()); ++i) {
    KartState& k = karts[i];
    std::uint8_t& timer = race.voice_timers[i];
    bool ready = true;
    if (timer != 0) {
      // Read as signed so that overshooting counts as expired: 1 minus 2 VBlanks is -1, which
      // stores 0 and allows a voice in this same tick.
      const auto t = static_cast<std::int8_t>(static_cast<std::uint8_t>(timer - vb));
      timer = t > 0 ? static_cast<std::uint8_t>(t) : 0;
      ready = t <= 0;
    }

    // Finds the lowest set bit of the low six; the timer above has already counted down even if
    // none is set.
    std::uint32_t bit = 0;
    while (bit < 6 && (k.finish_fx & (1u << bit)) == 0) ++bit;
    if (bit == 6) continue;
    const std::uint32_t base = VOICE_ENTRIES_ADDR + 20u * k.character;
    std::uint8_t v = exe_u8(world.exe, base + bit);
    // 0xFF means no voice for this entry, so the request moves to the next bit and is recorded on
    // the kart: marks of 8 with an empty entry 3 become 24. This happens even while the timer is
    // still running.
    while (v == 0xFF && bit < 5) {
      k.finish_fx = static_cast<std::uint8_t>(k.finish_fx | (1u << (bit + 1)));
      ++bit;
      v = exe_u8(world.exe, base + bit);
    }
    if (v == 0xFF || !ready) continue;
    race_positional_sound(race, world.tables, v, k.character == 17 ? 5376 : 6144, 160, k.pos, -1);
    timer = 60;
  }
}

void race_bob_angles(RaceContext& race, const CourseWorld& world, std::uint16_t yaw) {
  // The angle gains 64 of 4096 per frame, so the bob repeats every 64 frames. The four entries sit
  // a quarter turn apart: frame 16 reads the sine at 1024, 2048, 3072 and 0.
  const std::uint32_t c = race.frame_counter * 64u;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t i = (c + k * 1024u) & 0xFC0u;
    const std::int32_t s = table_at(world.tables.sin, i);
    race.bob_angles[k] = static_cast<std::uint16_t>((yaw + s / 64) & 0xFFF);
  }
}

void race_cue_step(RaceContext& race, const SimSession& session, KartState& kart,
                   std::span<KartState> extras, std::size_t extra_count) {
  const CourseWorld& world = session.world;
  const KartState& k = kart;
  const std::uint16_t kind = race.race_kind;
  if ((kind == 1 || kind == 2) && race.no_announce != 0) {
    race.announcer_request.flag = 0;
    // Leaving here also skips the challenge-object cycle below.
    return;
  }
  const std::int32_t cd = race.countdown;
  // Cleared on each call, so a request lasts one tick unless it is drawn again.
  race.announcer_request.flag = 0;
  if (kind == 1 && cd != 0 && cd < race.start_window)
    race.rand_cursor += k.start_button < 4 ? 7u : 6u;

  const bool cue_now =
      (kind == 1 && (race.course_flags & 8u) != 0 && cd == 0) || (kind == 2 && cd == 0);
  if (cue_now && k.finished == 0 && in_cue_window(k)) cue_draw(race, world.exe);

  // The challenge-object cycle.
  bool counting = cd == 0 && race.no_announce == 0 && kind != 0 && kind != 10 && kind != 17 &&
                  kind != 18 && race.course != 30;
  if (race.game_type == 3) counting = stunt_gates_passed(world.stunt) != 0 && counting;
  const std::uint8_t n = race.item_block.token_count;
  const std::int64_t fc = race.frame_counter;
  // Steps when a multiple of 33 frames was crossed, which also works when a tick jumps over it:
  // frame 34 after two VBlanks compares 0 with 1. The count must not be zero, as the cycle takes a
  // remainder by it.
  if (race.time_limit_on != 0 && counting && n != 0 && (race.item_word & 4u) == 0 &&
      floor_div(fc - race.vblanks, 33) < floor_div(fc, 33)) {
    const items::ItemState& items = race.item_block;
    auto advance = [&] { race.cycle_index = static_cast<std::int8_t>((race.cycle_index + 1) % n); };
    advance();
    if (items.pickups.size() >= 48) {
      bool any_shown = false;
      for (std::int64_t m = 48; m < 48 + std::int64_t{n}; ++m) {
        const auto s = marker_state(items, m);
        any_shown = any_shown || (s && *s != items::PICKUP_HIDDEN);
      }
      // Skips hidden markers. The scan above covers the same markers the index can reach, from 48
      // up to 48 plus the count; without a shown one this loop would never end.
      while (any_shown) {
        const auto s = marker_state(items, 48 + std::int64_t{race.cycle_index});
        if (s && *s != items::PICKUP_HIDDEN) break;
        advance();
      }
    }
  }

  if (kind == 7 && cd <= 0) {
    if (in_cue_window(k)) cue_draw(race, world.exe);
    // Extra karts move the cursor by three but leave the request alone, so only the main kart can
    // set it.
    for (std::size_t e = 0; e < std::min(extra_count, extras.size()); ++e)
      if (in_cue_window(extras[e])) race.rand_cursor += 3;
  }
}

// Keeps the first and third coordinates of the active slots, in slot order; the result is empty
// when none is active.
std::vector<std::array<std::int32_t, 2>> active_item_points(const items::ItemState& items) {
  std::vector<std::array<std::int32_t, 2>> out;
  for (const items::ItemSlot& s : items.slots)
    if (s.active) out.push_back({s.position[0], s.position[2]});
  return out;
}

}  // namespace gw::sim
