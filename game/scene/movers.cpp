// game/scene/movers.cpp: the snapshot of the moving scenery and the mover entities.
#include "scene/movers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <glm/gtc/quaternion.hpp>
#include <mutex>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "scene/movers_debug.hpp"
#include "scene/movers_lights.hpp"
#include "shell/boot.hpp"
#include "shell/settings.hpp"
#include "sim/session.hpp"

namespace gw::game {

namespace {

using base::le_i32;
using base::le_u16;

// Turns one simulation tick into an owned MoversFrame and places the mover entities from the poses
// being shown. A MoversSession borrows the simulation's data; movers_frame_with copies the blocks
// out, then runs the pose passes in a fixed order over one shared pose list, where a later pass
// overwrites the fields it sets on the same slot. On the entity side, movers_update looks up each
// mover's slot in the MoverPoses resource, and mover_transform combines that pose with the mover's
// own placement. A slot in the hidden list wins over any pose it also has.
constexpr std::size_t SLOT_LIMIT = 255;
constexpr std::uint32_t ANIM_FILE_OFFSET = 626844;
constexpr char EXE_FILE[] = "ZQVX_518.26";

// The poses under construction: one entry per slot, found by a linear search (at most 256).
class PoseList {
 public:
  // Keeps a reference to the caller's vector, so entries land directly in the frame and the vector
  // must outlive this object.
  explicit PoseList(std::vector<std::pair<std::int16_t, SlotPose>>& poses) : poses_(poses) {}
  // The entry of slot s, made on first touch; none above the last slot.
  SlotPose* touch(std::int64_t s) {
    // Slots 0 to 255 are accepted. Callers whose slot can fall outside that range must test for
    // null; those with fixed or already bounded slots use the result directly.
    if (s < 0 || s > static_cast<std::int64_t>(SLOT_LIMIT)) return nullptr;
    const auto slot = static_cast<std::int16_t>(s);
    for (auto& [k, pose] : poses_)
      if (k == slot) return &pose;
    poses_.emplace_back(slot, SlotPose{});
    // The pointer is good only until the next touch that adds a slot, since the vector may then
    // move its entries.
    return &poses_.back().second;
  }

 private:
  std::vector<std::pair<std::int16_t, SlotPose>>& poses_;
};

// Keeps the low 12 bits of each word, so angles wrap at a full turn: 4100 becomes 4, and a
// negative value cast to unsigned, such as -64, becomes 4032.
std::array<float, 3> angles12(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return {static_cast<float>(a & 0xFFFu), static_cast<float>(b & 0xFFFu),
          static_cast<float>(c & 0xFFFu)};
}

void copy_blocks(const MoversSession& s, MoversFrame& f) {
  f.tick = s.tick;
  if (s.effects != nullptr) {
    f.particles = particle_pool_of(*s.effects);
    f.lines = line_block_of(*s.effects);
    f.effects = effect_block_of(*s.effects);
  }
  if (s.items != nullptr) f.items = *s.items;
  // The kart bytes are copied, not borrowed, so the frame stays unchanged when the simulation runs
  // its next tick.
  for (std::size_t k = 0; k < s.karts.size(); ++k)
    f.karts.push_back(
        {k, std::vector<std::uint8_t>(s.karts[k].bytes.begin(), s.karts[k].bytes.end())});
  f.frame = s.frame;
  f.cam1 = s.cam1;
  // A second camera record may exist in a race with one view, so both conditions are needed before
  // the frame reports a second camera.
  if (s.cam2 && s.two_views) f.cam2 = s.cam2;
}

// Each record drives a run of consecutive slots with one shared rotation and, if it names a valid
// lift, one shared vertical offset. A record with a negative first slot drives nothing.
void mover_poses(const MoversSession& s, PoseList& list) {
  for (std::size_t r = 0; r < s.movers.size(); ++r) {
    const auto& rec = s.movers[r];
    const auto first = static_cast<std::int16_t>(le_u16(rec, 18));
    if (first < 0) continue;
    const std::uint8_t n = rec[22];
    const std::uint8_t lift = rec[25];
    // A lift byte of 128 or more means no lift, whatever the list's length; a smaller one must
    // still lie inside the list.
    const sim::LiftRecord* l = lift < 128 && lift < s.lifts.size() ? &s.lifts[lift] : nullptr;
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::int64_t slot = std::int64_t{first} + j;
      if (SlotPose* p = list.touch(slot)) {
        // On this course, the third and fourth slots of records 3 to 8 turn with their lift's
        // counter instead of the record's angles. The low 7 bits are scaled by 32, so a full turn
        // takes 128 counts: a counter of 200 gives 72, then 2304.
        if (s.course_id == 23 && r >= 3 && r <= 8 && l != nullptr && (j == 2 || j == 3)) {
          p->rot = {0.0f, 0.0f,
                    static_cast<float>((static_cast<std::uint32_t>(l->counter) & 0x7Fu) << 5)};
        } else {
          p->rot = angles12(le_u16(rec, 0), le_u16(rec, 2), le_u16(rec, 4));
        }
      }
      if (l != nullptr) {
        if (SlotPose* p = list.touch(slot)) {
          // The subtraction is done unsigned so that extreme values wrap instead of causing signed
          // overflow; the result is then read as a signed offset from end_a.
          const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(l->offset) -
                                                   static_cast<std::uint32_t>(l->end_a));
          p->dy = static_cast<float>(d);
        }
      }
    }
  }
}

// Hook i poses slot 48 + i: it is placed at the hook point and turned toward the second point.
// Without the trig tables the hooks get no pose at all.
void hook_poses(const MoversSession& s, PoseList& list) {
  if (s.trig == nullptr) return;
  for (std::size_t i = 0; i < s.hooks.size(); ++i) {
    const std::size_t slot = 48 + i;
    if (slot > SLOT_LIMIT) break;
    const auto& rec = s.hooks[i];
    const sim::Point3 hook{le_i32(rec, 0), le_i32(rec, 4), le_i32(rec, 8)};
    const sim::Point3 second{le_i32(rec, 12), le_i32(rec, 16), le_i32(rec, 20)};
    const std::uint32_t yp = sim::trig_yaw_pitch_between(*s.trig, hook, second);
    // The loop has already stopped above the last slot, so touch cannot return null here.
    SlotPose* p = list.touch(static_cast<std::int64_t>(slot));
    // The shift drops the 32nds of a game unit, rounding toward negative infinity, and the height
    // is then moved by 1024: a raw y of 64000 gives 2000 - 1024 = 976.
    p->pos = std::array<float, 3>{static_cast<float>(hook[0] >> 5),
                                  static_cast<float>((hook[1] >> 5) - 1024),
                                  static_cast<float>(hook[2] >> 5)};
    // The packed result holds two angles: the low half turns about x and the high half about z.
    p->rot = {static_cast<float>(yp & 0xFFFFu), 0.0f, static_cast<float>(yp >> 16)};
  }
}

void course_animations(const MoversSession& s, const MoverAnimTable* anim, PoseList& list) {
  // The time is the frame count less the last tick's VBlanks, with at least one taken off. It is
  // unsigned and wraps if the count is smaller than that.
  const std::uint32_t t =
      static_cast<std::uint32_t>(s.frame) - std::max<std::uint32_t>(s.last_vblanks, 1);
  if ((s.course_id == 14 || s.course_id == 15 || s.course_id == 25) && anim != nullptr) {
    const MoverAnimTable& g = *anim;
    // The angle is computed from the time directly, not accumulated, so the same tick always gives
    // the same pose. With start 100, rate 16 and t = 300 the sum is 4900, which wraps to 804.
    const auto step = [&](std::size_t k) {
      const auto start = static_cast<std::uint16_t>(g[k]);
      const auto rate = static_cast<std::uint16_t>(g[k + 6]);
      return static_cast<std::uint16_t>(start + rate * t) & 0xFFFu;
    };
    const std::array<float, 3> a = angles12(step(0), step(1), step(2));
    const auto set_rot = [&](std::int64_t slot, const std::array<float, 3>& rot) {
      list.touch(slot)->rot = rot;
    };
    if (s.course_id == 14) {
      set_rot(1, a);
    } else if (s.course_id == 15) {
      set_rot(5, a);
      set_rot(6, {0.0f, a[1], 0.0f});
    } else {
      for (const std::int64_t slot : {28, 29, 30}) set_rot(slot, a);
    }
  }
  // The stretching slots need at least one lift and a mover record that uses lift 0.
  if (s.course_id == 9 && !s.lifts.empty() &&
      std::any_of(s.movers.begin(), s.movers.end(), [](const auto& r) { return r[25] == 0; })) {
    // The double remainder keeps m within 0 to 47 even when t, read as signed, is negative: -1
    // gives 47.
    const std::int32_t m = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(static_cast<std::int32_t>(t)) % 48 + 48) % 48);
    // The x scale rises quickly and falls slowly over 48 steps: 0 at m = 0, 3840 at 15, 4096 at
    // 16, then down by 128 a step to 128 at 47.
    const std::int32_t p = m < 16 ? m * 256 : 6144 - m * 128;
    for (const std::int64_t slot : {80, 81, 82, 83})
      list.touch(slot)->scale = {static_cast<float>(p), 4096.0f, 4096.0f};
  }
}

void object_poses(const MoversSession& s, PoseList& list, std::vector<std::uint16_t>& hidden) {
  for (const ObjPoseRec& r : s.object_poses) {
    // A zero scale only adds the slot to the hidden list; a pose from an earlier pass stays in the
    // list but is not shown.
    if (r.scale == 0) {
      hidden.push_back(r.slot);
      continue;
    }
    SlotPose* p = list.touch(r.slot);
    // The slot comes from the record and may exceed 255, in which case the pose is dropped.
    if (p == nullptr) continue;
    const auto v = static_cast<float>(r.scale);
    p->scale = {v, v, v};
    p->rot =
        angles12(static_cast<std::uint32_t>(r.angles[0]), static_cast<std::uint32_t>(r.angles[1]),
                 static_cast<std::uint32_t>(r.angles[2]));
    if ((r.flags & 1u) != 0) {
      p->pos = std::array<float, 3>{static_cast<float>(r.pos[0]), static_cast<float>(r.pos[1]),
                                    static_cast<float>(r.pos[2])};
    } else {
      // Clears a position that an earlier pass, such as hook_poses, may have left on this slot, so
      // the mover's own position applies again.
      p->pos.reset();
    }
  }
}

void pickup_poses(const MoversSession& s, PoseList& list, std::vector<std::uint16_t>& hidden) {
  if (s.items == nullptr || s.trig == nullptr) return;
  const sim::items::ItemState& items = *s.items;
  const std::uint32_t a_count = items.token_count;
  const std::uint32_t gap = items.special_count;
  const std::uint32_t c_count = items.extra_count;
  // With either count at zero the pass leaves the slots alone: they are neither posed nor hidden.
  if (a_count == 0 || gap == 0) return;
  const auto sine = [&](std::uint16_t x) -> std::int32_t {
    const std::size_t i = x & 0xFFFu;
    return i < s.trig->sin.size() ? s.trig->sin[i] : 0;
  };
  const auto [a, b, c] = s.pickup_angles;
  // Angles a and c swing back and forth through the sine table, while b is used as a plain
  // rotation. A sine word of -4096 gives -64, which the mask turns into 4032, the same angle.
  const std::array<float, 3> rot = angles12(static_cast<std::uint32_t>(sine(a) / 64), b,
                                            static_cast<std::uint32_t>(sine(c) / 64));
  // At least one slot follows the first group even when extra_count is zero.
  const std::uint32_t total = a_count + std::max<std::uint32_t>(c_count, 1);
  for (std::uint32_t i = 0; i < total; ++i) {
    // Slots run on without a break from 32, but the records skip the special ones. With
    // token_count 3 and special_count 2, i = 2 reads record 50 for slot 34, and i = 3 reads record
    // 53 for slot 35.
    const std::size_t k = i < a_count ? 48 + i : 48 + i + gap;
    const auto slot = static_cast<std::uint16_t>(32 + i);
    if (k >= items.pickups.size() || items.pickups[k].size == 0) {
      hidden.push_back(slot);
      continue;
    }
    // Slot 32 + 223 is 255, the last one touch accepts, so this test keeps the pointer below from
    // being null. Hiding is decided earlier and still applies to higher slots.
    if (i > 223) continue;
    SlotPose* p = list.touch(slot);
    p->rot = rot;
    // A size of 128 is full scale, 4096.
    const auto size = static_cast<float>(std::int32_t{items.pickups[k].size} * 32);
    p->scale = {size, size, size};
  }
}

void light_list(const MoversSession& s, MoversFrame& f) {
  // Returning here leaves light_glow at its default of 0, so an empty light list goes with that
  // value.
  if (s.light_style == 2) return;
  for (const LightTableRec& l : s.lights) {
    if (l.counter == -1) continue;
    f.lights.push_back({l.pos, l.height, l.counter, l.size, l.colour, 0});
  }
  f.light_glow = s.light_style;
}

CameraPose camera_pose(const sim::RaceCamera& cam) { return {cam.roll, cam.yaw, cam.eye}; }

}  // namespace

std::string debug(const SlotPose& pose) {
  const auto v3 = [](const std::array<float, 3>& v) {
    return fmt::format("[{}, {}, {}]", base::float_debug(v[0]), base::float_debug(v[1]),
                       base::float_debug(v[2]));
  };
  return fmt::format("SlotPose {{ rot: {}, dy: {}, scale: {}, pos: {} }}", v3(pose.rot),
                     base::float_debug(pose.dy), v3(pose.scale),
                     pose.pos ? fmt::format("Some({})", v3(*pose.pos)) : std::string("None"));
}

MoversSession movers_session(const sim::SimSession& session) {
  const sim::RaceContext& race = session.race;
  MoversSession s;
  s.course_id = session.world.course.id;
  s.movers = race.objects.course_objects;
  s.lifts = race.objects.lifts;
  s.hooks = race.objects.hooks;
  // The style is the light table's mode byte. No step of a race fills the table's slots (each
  // keeps its "no light" counter), so a course with lights shows its style and no light records.
  s.light_style = race.objects.event_state.mode;
  s.trig = &session.camera_tables;
  s.frame = static_cast<std::int32_t>(race.frame_counter);
  s.last_vblanks = race.vblanks;
  s.pickup_angles = {race.item_block.angles[0], race.item_block.angles[1],
                     race.item_block.angles[2]};
  s.items = &race.item_block;
  s.karts = session.karts;
  // Points into the optional's own storage, so fx_state must not be reset while this view is in
  // use.
  if (race.fx_state) s.effects = &*race.fx_state;
  s.cam1 = camera_pose(session.camera1.race_camera);
  if (session.camera2) s.cam2 = camera_pose(session.camera2->race_camera);
  s.two_views = race.players > 1;
  s.tick = session.ticks;
  return s;
}

MoverAnimTable mover_anim_table_from(std::span<const std::uint8_t> exe) {
  MoverAnimTable g{};
  // All twelve words must fit, 24 bytes from the offset; a shorter file gives the zero table,
  // never a partly filled one.
  if (exe.size() < ANIM_FILE_OFFSET + 2 * g.size()) return g;
  for (std::size_t k = 0; k < g.size(); ++k)
    g[k] = static_cast<std::int16_t>(le_u16(exe, ANIM_FILE_OFFSET + 2 * k));
  return g;
}

const MoverAnimTable& mover_anim_table() {
  // The static initialiser runs once even with concurrent callers. A failed read is kept too, so
  // the disc is not tried again in this process.
  static const MoverAnimTable table = [] {
    const auto disc = disc::disc_open_default();
    if (!disc) return MoverAnimTable{};
    const auto exe = disc::disc_read_file(*disc, EXE_FILE);
    return exe ? mover_anim_table_from(*exe) : MoverAnimTable{};
  }();
  return table;
}

MoversFrame movers_frame_with(const MoversSession& session, const MoverAnimTable* anim) {
  MoversFrame f;
  copy_blocks(session, f);
  PoseList list(f.poses);
  mover_poses(session, list);
  hook_poses(session, list);
  course_animations(session, anim, list);
  object_poses(session, list, f.hidden);
  pickup_poses(session, list, f.hidden);
  for (const HiddenRange& r : session.hidden_ranges)
    for (std::uint32_t j = 0; j < r.count; ++j)
      f.hidden.push_back(static_cast<std::uint16_t>(static_cast<std::uint16_t>(r.first) + j));
  // The range's first slot is taken as 16 unsigned bits and the sum wraps at 65536, so a first
  // slot of -1 with count 2 hides 65535 and 0.
  light_list(session, f);
  return f;
}

MoversFrame movers_frame(const MoversSession& session) {
  // The table is requested only for courses that use it, so a snapshot of another course does not
  // open the disc.
  const bool animated =
      session.course_id == 14 || session.course_id == 15 || session.course_id == 25;
  return movers_frame_with(session, animated ? &mover_anim_table() : nullptr);
}

MoversFrame movers_frame(const sim::SimSession& session) {
  return movers_frame(movers_session(session));
}

// ---- mover entities -------------------------------------------------------------------------

std::vector<PsxPoly> dat_object_polys(const assets::CourseDat& course,
                                      const assets::DatObject& object,
                                      std::span<const DatTexEntry, 32> table,
                                      const assets::ObjectPlacement* placement) {
  std::vector<PsxPoly> out;
  const assets::DatMesh* mesh = assets::dat_object_mesh(course, object);
  if (mesh == nullptr) return out;
  const auto corner = [&](const assets::DatMeshVertex& v) -> PsxPos {
    if (placement == nullptr) return {v.x, v.y, v.z};
    // Each coordinate goes through a 16-bit unsigned cast before widening. Without it a negative x
    // would extend its sign over the y and z fields; -1 must fill just its own 16 bits.
    const std::uint64_t packed = std::uint64_t{static_cast<std::uint16_t>(v.x)} |
                                 (std::uint64_t{static_cast<std::uint16_t>(v.y)} << 16) |
                                 (std::uint64_t{static_cast<std::uint16_t>(v.z)} << 32);
    const assets::DatPoint p = assets::dat_transform_point(*placement, packed);
    return {p.x, p.y, p.z};
  };
  for (const assets::DatPrimGroup& group : mesh->groups) {
    for (const assets::DatPrim& prim : group.prims) {
      DatFace face;
      face.flags = group.kind;
      for (std::size_t k = 0; k < 4; ++k) {
        face.uvs[k] = prim.uv[k];
        const std::size_t n = prim.index[k];
        if (n >= mesh->vertices.size()) continue;  // the reader keeps every used corner inside
        face.positions[k] = corner(mesh->vertices[n]);
        face.colours[k] = mesh->vertices[n].w;
      }
      out.push_back(dat_face_to_psx(face, table));
    }
  }
  return out;
}

std::vector<PsxPoly> movers_setup(const assets::CourseDat& course, const assets::DatObject& object,
                                  std::span<const std::int16_t>,
                                  std::span<const DatTexEntry, 32> table) {
  // No placement is applied to the vertices, because mover_transform supplies position, rotation
  // and scale on the entity; doing both would place the object twice.
  return dat_object_polys(course, object, table, nullptr);
}

std::optional<engine::Transform> mover_transform(const Mover& mover, const SlotPose* pose) {
  static const SlotPose none{};
  const SlotPose& p = pose != nullptr ? *pose : none;
  glm::vec3 s;
  for (int k = 0; k < 3; ++k)
    s[k] = static_cast<float>(mover.scale[k]) / 4096.0f * (p.scale[k] / 4096.0f);
  if (std::abs(s.x) < 1e-6f && std::abs(s.y) < 1e-6f && std::abs(s.z) < 1e-6f) return std::nullopt;
  // One or two vanishing axes are raised to a tiny size with their sign kept, so the scale has no
  // zero component and mirroring survives. This happens at the start of the course 9 stretch
  // cycle, where the x scale is 0.
  for (int k = 0; k < 3; ++k)
    if (std::abs(s[k]) < 1e-4f) s[k] = std::copysign(1e-4f, s[k]);
  const auto radians = [&](int k) {
    return (static_cast<float>(mover.angles[k]) + p.rot[k]) * 6.2831855f * (1.0f / 4096.0f);
  };
  // Game space has y and z pointing the other way, so turns about those axes change sign while the
  // turn about x keeps its own. This must match the negated y and z of the translation.
  const glm::quat q = glm::angleAxis(radians(0), glm::vec3(1, 0, 0)) *
                      glm::angleAxis(-radians(1), glm::vec3(0, 1, 0)) *
                      glm::angleAxis(-radians(2), glm::vec3(0, 0, 1));
  std::array<float, 3> pos;
  if (p.pos) {
    // A pose position replaces the mover's position completely, and dy is then not added.
    pos = *p.pos;
  } else {
    pos = {static_cast<float>(mover.pos[0]), static_cast<float>(mover.pos[1]) + p.dy,
           static_cast<float>(mover.pos[2])};
  }
  // Positions scale by layer / 128 and the mesh by layer alone. For layer 4, a position of 256
  // becomes 8.
  const float unit = static_cast<float>(mover.layer) * 32.0f / 4096.0f;
  engine::Transform t;
  t.translation = glm::vec3(pos[0], -pos[1], -pos[2]) * unit;
  t.rotation = glm::normalize(q);
  t.scale = s * static_cast<float>(mover.layer);
  return t;
}

std::string movers_debug_line(const Mover& mover, const SlotPose* pose, bool hidden,
                              engine::Visibility vis, const glm::vec3& translation) {
  const char* vis_name = vis == engine::Visibility::Hidden    ? "Hidden"
                         : vis == engine::Visibility::Visible ? "Visible"
                                                              : "Inherited";
  return fmt::format("mover slot {:#04x}: [{}, {}, {}] pose {} hidden {} vis {} at [{}, {}, {}]\n",
                     static_cast<std::uint16_t>(mover.slot), mover.pos[0], mover.pos[1],
                     mover.pos[2],
                     pose != nullptr ? fmt::format("Some({})", debug(*pose)) : std::string("None"),
                     hidden, vis_name, base::float_debug(translation.x),
                     base::float_debug(translation.y), base::float_debug(translation.z));
}

namespace {

const SlotPose* pose_of(const MoverPosesFrame& f, std::int16_t slot) {
  for (const auto& [k, pose] : f.poses)
    if (k == slot) return &pose;
  return nullptr;
}

bool slot_hidden(const MoverPosesFrame& f, std::int16_t slot) {
  return std::find(f.hidden.begin(), f.hidden.end(), static_cast<std::uint16_t>(slot)) !=
         f.hidden.end();
}

bool movers_debug_on() {
  const char* v = std::getenv("GWR_MOVERS_DEBUG");
  return v != nullptr && base::utf8_valid(v);
}

}  // namespace

void movers_update(engine::World& world) {
  const MoverPoses* res = world.get_resource<MoverPoses>();
  if (res == nullptr || !res->frame) return;
  const MoverPosesFrame& shown = *res->frame;
  const Settings* settings = world.get_resource<Settings>();
  const bool faithful = settings_faithful_draw_distance(settings ? *settings : settings_get());
  // The entities are gathered into a list first because the loop below inserts components, which
  // should not happen while a query is being walked.
  const std::vector<engine::Entity> movers = world.query<const Mover>().entities();

  static std::once_flag table_once;
  if (movers_debug_on()) {
    // The table is printed once per process, on the first update that has a frame with the
    // variable set. It comes before the loop below, so it shows visibility and transforms as they
    // were before this update.
    std::call_once(table_once, [&] {
      std::string table;
      for (const engine::Entity e : movers) {
        const Mover& m = *world.get<Mover>(e);
        const engine::Visibility* vis = world.get<engine::Visibility>(e);
        const engine::Transform* t = world.get<engine::Transform>(e);
        table += movers_debug_line(m, pose_of(shown, m.slot), slot_hidden(shown, m.slot),
                                   vis ? *vis : engine::Visibility::Inherited,
                                   t ? t->translation : glm::vec3(0.0f));
      }
      fmt::print(stderr, "{}", table);
    });
  }

  for (const engine::Entity e : movers) {
    const Mover& m = *world.get<Mover>(e);
    const SlotPose* pose = pose_of(shown, m.slot);
    std::optional<engine::Transform> t;
    // A hidden slot and a fully vanished scale both leave t empty, so they share the hiding path
    // below.
    if (!slot_hidden(shown, m.slot)) t = mover_transform(m, pose);
    if (!t) {
      const engine::Visibility* vis = world.get<engine::Visibility>(e);
      // Hidden and the flag are written only when they differ, so a mover that stays hidden is not
      // changed on each update.
      if (vis == nullptr || *vis != engine::Visibility::Hidden)
        world.insert(e, engine::Visibility::Hidden);
      if (m.hidden_by_pose != 1) world.get_mut<Mover>(e)->hidden_by_pose = 1;
      continue;
    }
    world.set_if_neq(e, *t);
    // Visibility is restored only for a mover this system hid itself, so one hidden by other code
    // is left alone. With the faithful draw distance the flag is cleared but the visibility is not
    // touched here.
    if (m.hidden_by_pose == 1) {
      world.get_mut<Mover>(e)->hidden_by_pose = 0;
      if (!faithful) world.insert(e, engine::Visibility::Inherited);
    }
  }
}

namespace {

// Replacing the resource drops the previous frame, so movers_update does nothing until a new one
// is set.
void movers_boot(engine::World& world) { world.insert_resource(MoverPoses{}); }

}  // namespace

void movers_plugin(engine::App& app) {
  boot_register(app, movers_boot);
  app.add_system(engine::schedules::UPDATE, "movers_update", movers_update)
      .after("track_objects_visibility")
      .after("effects_build_frame")
      .before("shot_request_run");
  app.add_system(engine::schedules::UPDATE, "movers_lights", movers_lights)
      .after("effects_build_frame")
      .after("effects_capture_scene")
      .before("effects_to_prims");
  app.add_system(engine::schedules::UPDATE, "movers_look_override", movers_look_override)
      .after("chase_cameras_follow")
      .before("sky_follow_cameras")
      .before("shot_request_run");
  // movers_update can set a returning mover back to Inherited, which could undo a hide made before
  // it in the same update.
  app.add_system(engine::schedules::UPDATE, "movers_hide", movers_hide)
      .after("movers_update")
      .before("shot_request_run");
  app.add_system(engine::schedules::UPDATE, "movers_decal_check", movers_decal_check)
      .after("movers_update");
}

}  // namespace gw::game
