// game/karts/karts.cpp: kart records, the model source and the kart rigs.
#include "karts/karts.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "fx/effects.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "services/pose.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"

namespace gw::game {
namespace {

using base::le_u32;

// The executable's file offset of a PlayStation address: a 2048-byte header before the text,
// which loads at 0x80010000.
constexpr std::uint32_t EXE_FILE_BASE = 0x8000F800;
// Lowest pointer mdl_table_path accepts. It sits 2048 bytes above EXE_FILE_BASE, so an accepted
// pointer cannot land in the file header.
constexpr std::uint32_t EXE_TEXT_START = 0x80010000;

// Copies the bytes, so `at` needs no alignment. There is no range check: the caller must keep at +
// 2 within the record.
void put_i16(sim::KartRecord& r, std::size_t at, std::int16_t v) {
  std::memcpy(r.bytes.data() + at, &v, sizeof v);
}

// Writes 4096, the fixed-point 1.0, at entries 0, 4 and 8 of a 3x3 matrix of 16-bit values. The
// other six entries keep what the record already holds.
void put_identity(sim::KartRecord& r, std::size_t at) {
  for (std::size_t k = 0; k < 9; k += 4) put_i16(r, at + 2 * k, 4096);
}

}  // namespace

// ---- kart records ------------------------------------------------------------------------------

std::optional<KartRecordEntry> karts_entry(std::span<const std::uint8_t> record,
                                           std::uint8_t slot) {
  // A short record is refused, while bytes beyond RECORD_SIZE are ignored. Character and vehicle
  // are read from the copied record; the slot comes from the caller.
  if (record.size() < sim::RECORD_SIZE) return std::nullopt;
  KartRecordEntry e;
  std::copy_n(record.begin(), sim::RECORD_SIZE, e.bytes.bytes.begin());
  e.slot = slot;
  e.character = e.bytes.character;
  e.vehicle = e.bytes.stats_index;
  return e;
}

// karts_spawn does nothing until this resource exists.
void karts_records_setup(engine::World& world) { world.insert_resource(KartRecords{}); }

// ---- model source
// --------------------------------------------------------------------------------

std::optional<std::string> mdl_table_path(std::span<const std::uint8_t> exe, std::uint32_t table,
                                          std::uint32_t index) {
  // Worked out in 64 bits, so a large table address plus index cannot wrap round to a low address
  // that passes the check below.
  const std::uint64_t entry = std::uint64_t{table} + 4 * std::uint64_t{index};
  // The lower bound is tested first, since the subtraction would wrap for an address below the
  // base. The + 4 makes sure the whole pointer lies within the file.
  if (entry < EXE_FILE_BASE || entry - EXE_FILE_BASE + 4 > exe.size()) return std::nullopt;
  const std::uint32_t ptr = le_u32(exe, static_cast<std::size_t>(entry - EXE_FILE_BASE));
  if (ptr < EXE_TEXT_START) return std::nullopt;
  const std::size_t start = ptr - EXE_FILE_BASE;
  if (start >= exe.size()) return std::nullopt;
  const auto tail = exe.subspan(start);
  // The name must end inside the file; without a zero byte before the end there is no path.
  const auto nul = std::find(tail.begin(), tail.end(), std::uint8_t{0});
  if (nul == tail.end()) return std::nullopt;
  std::string name(tail.begin(), nul);
  if (!base::utf8_valid(name)) return std::nullopt;
  // The path needs a folder and a file name. An empty name has no backslash, so it returns on the
  // first test and back() is not called on an empty string.
  if (name.find('\\') == std::string::npos || name.back() == '\\') return std::nullopt;
  // Turns the stored name into a disc path: "data\kart" becomes "DATA/KART.MDL". Only ASCII
  // letters are raised; other UTF-8 bytes stay as they are.
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name + ".MDL";
}

// Follows the table entry to a path, reads the file and parses it. Every failure gives the same
// empty result, and nothing is kept here: karts_model_setup stores the built rigs instead.
std::optional<assets::MdlFile> mdl_by_table(const KartModelSource& source, std::uint32_t table,
                                            std::uint32_t index) {
  const auto path = mdl_table_path(source.exe, table, index);
  if (!path) return std::nullopt;
  const auto bytes = disc::disc_read_file(source.disc, *path);
  if (!bytes) return std::nullopt;
  auto model = assets::mdl_parse(*bytes);
  if (!model) return std::nullopt;
  return std::move(*model);
}

// Builds a record from the pose alone, for races that supply none, so that the posing code can
// read the same offsets either way.
sim::KartRecord karts_substitute_record(const RenderPose& pose, std::span<const PsxPos> origins) {
  sim::KartRecord r;
  r.pos = {pose.kart_position[0], pose.kart_position[1], pose.kart_position[2]};
  r.anchor_x = pose.kart_position[0];
  r.floor_level = pose.kart_position[1];
  r.anchor_z = pose.kart_position[2];
  std::array<std::int32_t, 9> m = pose.kart_matrix;
  // An all-zero matrix would flatten the kart to a point, so the identity takes its place.
  if (std::all_of(m.begin(), m.end(), [](std::int32_t v) { return v == 0; }))
    m = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  // The same rotation goes to all three matrix places in the record.
  for (const std::size_t at : {396u, 428u, 460u})
    for (std::size_t k = 0; k < 9; ++k) put_i16(r, at + 2 * k, static_cast<std::int16_t>(m[k]));
  const std::size_t n = origins.size();
  // The last origin is not counted and the limit is 8: 5 origins give 4 parts, 12 give 8. Zero is
  // handled apart because n - 1 would wrap.
  const std::size_t parts = n == 0 ? 0 : std::min<std::size_t>(n - 1, 8);
  r.bytes[368] = static_cast<std::uint8_t>(parts);
  r.bytes[369] = static_cast<std::uint8_t>(parts);
  put_i16(r, 384, 128);
  for (std::size_t i = 0; i < parts; ++i) {
    // Each matrix takes 18 bytes, so eight of them fill 524 to 667 and end just where the identity
    // at 668 begins.
    put_identity(r, 524 + 18 * i);
    put_i16(r, 46 + 44 * i, static_cast<std::int16_t>(origins[i][1]));
  }
  put_identity(r, 668);
  put_identity(r, 686);
  return r;
}

// Runs per fixed tick and keeps two ticks of records, which karts_meshes blends between. Frozen
// records stay untouched, and so do both lists while the race resource is unchanged.
void karts_spawn(engine::World& world) {
  KartRecords* records = world.get_resource_mut<KartRecords>();
  if (records == nullptr || records->frozen) return;
  if (!world.resource_changed<RaceRes>()) return;
  const RaceRes& race = world.resource<RaceRes>();
  std::optional<KartRecordEntry> entry;
  if (race.record && race.record->size() >= sim::RECORD_SIZE) {
    entry = karts_entry(*race.record, 0);
  } else {
    std::vector<PsxPos> origins;
    // Vehicle 0 supplies the part heights for the substitute record. If the source or the model
    // cannot be had, the origins stay empty and the record gets no parts.
    if (const KartModelSource* source = world.get_resource<KartModelSource>())
      if (const auto vehicle = mdl_by_table(*source, KART_VEHICLE_TABLE, 0))
        origins = kartmodel_origins(*vehicle);
    const sim::KartRecord sub = karts_substitute_record(race.pose, origins);
    entry = karts_entry(sub.bytes, 0);
  }
  // The old list must move to `previous` before `current` is replaced, or both ticks would show
  // the same pose. The entry is set on both paths, as each passes a full-size record.
  records->previous = std::move(records->current);
  records->current = {std::move(*entry)};
}

// ---- rigs
// ----------------------------------------------------------------------------------------

bool karts_mirror_course(const assets::CourseDat& dat) {
  // flags is the low byte and byte15 the high one, and the joined value must be exactly 8: flags 8
  // with byte15 1 gives 0x108 and does not match.
  return std::any_of(dat.objects.begin(), dat.objects.end(), [](const assets::DatObject& o) {
    return (std::uint32_t{o.flags} | (std::uint32_t{o.byte15} << 8)) == 8;
  });
}

// Brings the rig entities in line with the current records: rigs whose kart is gone are despawned,
// matching ones stay, and karts without a rig get one. It returns early while a store it needs is
// absent.
void karts_model_setup(engine::World& world) {
  VramTextures* textures = world.get_resource_mut<VramTextures>();
  if (textures == nullptr) return;
  const KartRecords* records = world.get_resource<KartRecords>();
  ImageStore* images = world.get_resource_mut<ImageStore>();
  MeshStore* meshes = world.get_resource_mut<MeshStore>();
  MaterialStore* materials = world.get_resource_mut<MaterialStore>();
  if (records == nullptr || images == nullptr || meshes == nullptr || materials == nullptr) return;
  const PageAssets assets{*images, *meshes, *materials};
  const SceneObjects* scene = world.get_resource<SceneObjects>();
  const bool mirror = scene != nullptr && karts_mirror_course(scene->dat);

  engine::Commands commands = world.commands();
  std::vector<KartRigRoot> kept;
  for (const engine::Entity e : world.query<const KartRigRoot>().entities()) {
    const KartRigRoot& root = *world.get<KartRigRoot>(e);
    // Slot, character and vehicle must all match, so a kart that changes its character loses its
    // old rig and gets a new one below.
    const bool live = std::any_of(records->current.begin(), records->current.end(),
                                  [&](const KartRecordEntry& k) {
                                    return KartRigRoot{k.slot, k.character, k.vehicle} == root;
                                  });
    if (live) {
      kept.push_back(root);
    } else {
      commands.despawn(e);
    }
  }

  KartModelSource* source = nullptr;
  const Settings* settings_res = world.get_resource<Settings>();
  // Holds the default settings when the world has none, so that the reference below stays valid to
  // the end of the function.
  std::optional<Settings> fallback;
  const Settings& settings =
      settings_res != nullptr ? *settings_res : fallback.emplace(settings_default_map());
  for (const KartRecordEntry& k : records->current) {
    const KartRigRoot id{k.slot, k.character, k.vehicle};
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    if (source == nullptr) source = world.get_resource_mut<KartModelSource>();
    if (source == nullptr) return;
    // The slot is not part of the key, so karts with the same character and vehicle share one
    // built rig.
    const auto key = std::pair{k.character, k.vehicle};
    auto it = source->rigs.find(key);
    if (it == source->rigs.end()) {
      const auto character = mdl_by_table(*source, KART_CHARACTER_TABLE, k.character);
      std::optional<assets::MdlFile> vehicle;
      if (k.vehicle != KART_NO_VEHICLE)
        vehicle = mdl_by_table(*source, KART_VEHICLE_TABLE, k.vehicle);
      // A missing vehicle model counts as a failure only if the kart has a vehicle;
      // KART_NO_VEHICLE leaves `vehicle` empty and the rig is built from the character alone.
      if (!character || (k.vehicle != KART_NO_VEHICLE && !vehicle)) {
        // emplace reports true just for a new entry, so each combination is logged once rather
        // than every frame.
        if (source->reported_missing.emplace(k.slot, k.character, k.vehicle).second)
          spdlog::warn("karts: kart slot {}: no model for character {} / vehicle {}", k.slot,
                       k.character, k.vehicle);
        continue;
      }
      it = source->rigs
               .emplace(key, kartmodel_build_rig(vehicle ? &*vehicle : nullptr, *character,
                                                 source->materials, *textures, assets, settings))
               .first;
    }
    const KartRig& rig = it->second;
    // On a mirror course the kart gets two roots with the same id, told apart by KartMirror. Both
    // start with mask 3, drawn in both views, until karts_meshes sets the mask.
    for (const bool is_mirror : {true, false}) {
      if (is_mirror && !mirror) continue;
      engine::EntityCommands root =
          commands.spawn(engine::Transform{}, engine::Visibility::Inherited, id, EyeMask{3});
      if (is_mirror) root.insert(KartMirror{});
      psxmesh_spawn_model(commands, root.id(), rig.parts, k.slot, rig.neck_lists, *textures, assets,
                          settings);
    }
  }
}

// ---- posing ------------------------------------------------------------------------------------

namespace {

// Record offsets read here.
constexpr std::size_t AT_HIDE_PARTS = 1188;  // + kind: 255 hides every part of that kind
// Signed 32-bit plane coordinate along the mirrored axis, in record units.
constexpr std::size_t AT_MIRROR_PLANE = 924;
// One byte: 2 mirrors x, 0 mirrors z, and any other value means no reflection.
constexpr std::size_t AT_MIRROR_AXIS = 1218;
// A byte of 255 here hides the reflection.
constexpr std::size_t AT_MIRROR_OFF = 1272;
// Along a single axis, 271 steps (271 * 271 = 73441) are still drawn and 272 steps (73984) are
// not.
constexpr std::int64_t MIRROR_FAR = 73727;  // squared distance in units of 1024

// Copies the value out, so an unaligned offset is fine. The caller must keep at + sizeof(T) within
// the record.
template <class T>
T record_at(const sim::KartRecord& r, std::size_t at) {
  T v;
  std::memcpy(&v, r.bytes.data() + at, sizeof v);
  return v;
}

// Character and vehicle count as well as slot, because poses of two different rigs cannot be
// blended part by part.
bool same_kart(const KartRecordEntry& a, const KartRecordEntry& b) {
  return a.slot == b.slot && a.character == b.character && a.vehicle == b.vehicle;
}

// Null when no kart has the slot. The pointer refers into the list and holds only while the list
// is unchanged.
const KartRecordEntry* first_with_slot(std::span<const KartRecordEntry> list, std::uint8_t slot) {
  for (const KartRecordEntry& e : list)
    if (e.slot == slot) return &e;
  return nullptr;
}

// Slots from 8 up have no bit in the mask and read as false: mask 0b100 is true for slot 2 alone.
bool bit_of(std::uint8_t mask, std::uint8_t slot) { return slot < 8 && ((mask >> slot) & 1u) != 0; }

// Writes the visibility only when it changes, so that propagation sees real changes only.
void set_visibility(engine::World& world, engine::Entity e, engine::Visibility v) {
  world.set_if_neq(e, v);
}

// How far the shown frame lies between the previous tick (0) and the current one (towards 1).
// Without the fixed clock it is 0, which shows the previous tick.
float overstep_fraction(const engine::World& world) {
  const engine::FixedTime* fixed = world.get_resource<engine::FixedTime>();
  return fixed == nullptr ? 0.0f : fixed->overstep_fraction();
}

// The chase camera's position in the game's units (record units, y down), rounded toward zero.
std::optional<sim::Point3> chase_camera_point(engine::World& world) {
  std::optional<sim::Point3> out;
  world.query<const engine::GlobalTransform>().with<ChaseCamera>().each(
      [&](engine::Entity, const engine::GlobalTransform& g) {
        // each() visits every match, so later chase cameras are skipped here and the first one
        // counts.
        if (out) return;
        const glm::vec3 t = g.translation;
        // Undoes the render scale of 1/4096 and the flipped y and z: (1, 2, 3) becomes (4096,
        // -8192, -12288). Values out of range are clamped to the 32-bit limits.
        out = sim::Point3{sim::saturating_cast<std::int32_t>(t.x * 4096.0f),
                          sim::saturating_cast<std::int32_t>(-t.y * 4096.0f),
                          sim::saturating_cast<std::int32_t>(-t.z * 4096.0f)};
      });
  return out;
}

// A mirror rig's root: the reflection in its kart's mirror plane, or none when hidden.
std::optional<engine::Transform> mirror_transform(const KartRecordEntry* kart,
                                                  const std::optional<sim::Point3>& camera,
                                                  bool draw_distance) {
  // `p` becomes the kart's reflected position and serves the distance test, while `t` carries the
  // reflection for the whole rig.
  if (kart == nullptr) return std::nullopt;
  const sim::KartRecord& r = kart->bytes;
  if (r.bytes[AT_MIRROR_OFF] == 255) return std::nullopt;
  const std::uint8_t axis = r.bytes[AT_MIRROR_AXIS];
  if (axis != 2 && axis != 0) return std::nullopt;
  const std::int32_t q = record_at<std::int32_t>(r, AT_MIRROR_PLANE);
  // Reflecting gives x' = 2q - x, hence the doubled plane. With q = 8192, which is 2.0 in render
  // units, a kart at 3.0 appears at 4.0 - 3.0 = 1.0.
  const std::int32_t plane = sim::wrap_add(q, q);
  sim::Point3 p = r.pos;
  engine::Transform t;
  if (axis == 2) {
    p[0] = sim::wrap_sub(plane, p[0]);
    t.translation = {static_cast<float>(plane) / 4096.0f, 0.0f, 0.0f};
    t.scale = {-1.0f, 1.0f, 1.0f};
  } else {
    p[2] = sim::wrap_sub(plane, p[2]);
    // Render z is the negated record z, so the plane offset changes sign here, unlike for x.
    t.translation = {0.0f, 0.0f, -static_cast<float>(plane) / 4096.0f};
    t.scale = {1.0f, 1.0f, -1.0f};
  }
  if (draw_distance) {
    // Without a camera the distance cannot be tested, so the reflection is hidden.
    if (!camera) return std::nullopt;
    const auto term = [](std::int32_t a, std::int32_t b) {
      // The shift leaves at most 22 bits, so the three squares add up in 64 bits without overflow.
      const std::int64_t d = sim::asr(sim::wrap_sub(a, b), 10);
      return d * d;
    };
    const sim::Point3& c = *camera;
    if (term(p[1], c[1]) + term(p[2], c[2]) + term(p[0], c[0]) > MIRROR_FAR) return std::nullopt;
  }
  return t;
}

// One kart's poses at the previous and the current tick, and its rig's description.
struct PosePair {
  // Points into the rig cache of KartModelSource, so the pair must not outlive that entry.
  const RigDesc* desc = nullptr;
  std::vector<PartPose> previous;
  std::vector<PartPose> current;
};

// Byte 1188 hides all vehicle parts and byte 1189 all rider parts when it is 255, whatever the
// pose itself says.
std::vector<PartPose> record_poses(const RigDesc& desc, const sim::KartRecord& r) {
  std::vector<PartPose> poses = kartmodel_part_poses(desc, r);
  for (PartPose& p : poses)
    if (r.bytes[AT_HIDE_PARTS + (p.kind == 0 ? 0 : 1)] == 255) p.visible = false;
  return poses;
}

// Poses form one list with the vehicle parts first: with 4 vehicle parts, rider part 2 is entry 6.
// An unknown kind or an index past its part count gives null, and callers skip that part.
const PartPose* pose_of(const std::vector<PartPose>& poses, const RigDesc& desc, std::uint64_t kind,
                        std::uint64_t index) {
  const std::size_t vehicles = desc.vehicle_origins.size();
  const std::size_t count = kind == 0 ? vehicles : desc.rider_origins.size();
  if (kind > 1 || index >= count) return nullptr;
  const std::size_t at = (kind == 0 ? 0 : vehicles) + static_cast<std::size_t>(index);
  return at < poses.size() ? &poses[at] : nullptr;
}

// The same order as in pose_of. Clamping the start makes a too-short list give an empty span
// instead of an invalid one.
std::span<const PartPose> rider_poses(const std::vector<PartPose>& poses, const RigDesc& desc) {
  return std::span(poses).subspan(std::min(desc.vehicle_origins.size(), poses.size()));
}

}  // namespace

// A bit set for one view alone leaves the rig to the other: slot 2 with view1 = 0b100 and view2 =
// 0 gives 2. With both bits set the mask is still 3, and karts_meshes hides the parts itself.
std::uint8_t karts_eye_mask(std::uint8_t slot, std::uint8_t view1, std::uint8_t view2) {
  if (slot >= KART_MENU_SLOTS) return 3;
  const bool b1 = bit_of(view1, slot);
  const bool b2 = bit_of(view2, slot);
  if (b1 && !b2) return 2;
  if (b2 && !b1) return 1;
  return 3;
}

// Runs each frame after the rigs are set up and places them between the last two ticks. Later
// steps use the pose pairs gathered in step 5, so the order of steps matters.
void karts_meshes(engine::World& world) {
  const KartRecords* records = world.get_resource<KartRecords>();
  if (records == nullptr) return;
  const float f = overstep_fraction(world);
  const FxViewMask views =
      world.get_resource<FxViewMask>() ? world.resource<FxViewMask>() : FxViewMask{};

  // 1. The views each rig is drawn in.
  for (const engine::Entity e : world.query<const KartRigRoot>().entities()) {
    const std::uint8_t want =
        karts_eye_mask(world.get<KartRigRoot>(e)->slot, views.view1, views.view2);
    const EyeMask* mask = world.get<EyeMask>(e);
    // Inserted only on a difference, so an unchanged mask is not written again each frame.
    if (mask == nullptr || mask->value != want) world.insert(e, EyeMask{want});
  }

  // 2-4. Mirror rigs stand in their kart's mirror plane.
  const Settings* settings_res = world.get_resource<Settings>();
  const bool draw_distance =
      settings_faithful_draw_distance(settings_res != nullptr ? *settings_res : settings_get());
  const std::vector<engine::Entity> mirrors =
      world.query<const KartRigRoot>().with<KartMirror>().entities();
  if (!mirrors.empty()) {
    const std::optional<sim::Point3> camera = chase_camera_point(world);
    for (const engine::Entity e : mirrors) {
      const KartRecordEntry* kart =
          first_with_slot(records->current, world.get<KartRigRoot>(e)->slot);
      // The test is redone every frame, so a hidden mirror rig shows again once its kart meets the
      // conditions.
      if (const auto t = mirror_transform(kart, camera, draw_distance)) {
        world.set_if_neq(e, *t);
        set_visibility(world, e, engine::Visibility::Inherited);
      } else {
        set_visibility(world, e, engine::Visibility::Hidden);
      }
    }
  }

  // 5. Both ticks' poses of every kart with a built rig.
  const KartModelSource* source = world.get_resource<KartModelSource>();
  if (source == nullptr) return;
  // Keyed by slot, since parts and necks carry no more than their slot to find their kart.
  std::map<std::uint8_t, PosePair> pairs;
  for (const KartRecordEntry& kart : records->current) {
    const auto rig = source->rigs.find({kart.character, kart.vehicle});
    if (rig == source->rigs.end()) continue;
    const RigDesc& desc = rig->second.desc;
    // A kart without a match in the previous tick is paired with itself, so it stands at its
    // current pose instead of sliding in from elsewhere.
    const KartRecordEntry* before = &kart;
    for (const KartRecordEntry& p : records->previous)
      if (same_kart(p, kart)) {
        before = &p;
        break;
      }
    pairs[kart.slot] = {&desc, record_poses(desc, before->bytes), record_poses(desc, kart.bytes)};
  }

  // 6. Parts: between the two ticks.
  for (const engine::Entity e : world.query<const RigPart>().entities()) {
    const RigPart& part = *world.get<RigPart>(e);
    const auto pair = pairs.find(part.slot);
    // No pair means the kart has no record or no built rig; the part keeps its last transform.
    if (pair == pairs.end()) continue;
    const RigDesc& desc = *pair->second.desc;
    const PartPose* a = pose_of(pair->second.previous, desc, part.kind, part.part);
    const PartPose* b = pose_of(pair->second.current, desc, part.kind, part.part);
    if (a == nullptr || b == nullptr) continue;
    const PoseTransform from = kartmodel_pose_transform(*a);
    const PoseTransform to = kartmodel_pose_transform(*b);
    engine::Transform t;
    // Positions and scales blend linearly: from 2.0 to 4.0 at f = 0.25 gives 2.5. Rotations go
    // through slerp, because a plain mix of two would not stay a unit rotation.
    t.translation = from.translation * (1.0f - f) + to.translation * f;
    t.scale = from.scale * (1.0f - f) + to.scale * f;
    t.rotation = kartmodel_slerp(from.rotation, to.rotation, f);
    world.set_if_neq(e, t);
    // Parts are hidden here only when both views have the slot's bit; a bit in one view is handled
    // by the root's EyeMask.
    const bool sprite_everywhere = part.slot < KART_MENU_SLOTS && bit_of(views.view1, part.slot) &&
                                   bit_of(views.view2, part.slot);
    // Visibility cannot be blended, so the current tick decides it.
    set_visibility(world, e,
                   !b->visible || sprite_everywhere ? engine::Visibility::Hidden
                                                    : engine::Visibility::Inherited);
  }

  // 7. Necks: every corner follows the rider part it is tied to.
  std::vector<engine::Entity> necks = world.query<const RigNeck>().entities();
  if (necks.empty()) return;
  // Worked out once per slot and then shared by all neck meshes of that kart.
  std::map<std::uint8_t, std::pair<NeckPositions, NeckPositions>> neck_pairs;
  for (const auto& [slot, pair] : pairs)
    neck_pairs[slot] = {
        kartmodel_neck_positions(*pair.desc, rider_poses(pair.previous, *pair.desc)),
        kartmodel_neck_positions(*pair.desc, rider_poses(pair.current, *pair.desc))};
  MeshStore* meshes = world.get_resource_mut<MeshStore>();
  if (meshes == nullptr) return;
  for (const engine::Entity e : necks) {
    const RigNeck& neck = *world.get<RigNeck>(e);
    const auto found = neck_pairs.find(neck.slot);
    if (found == neck_pairs.end()) continue;
    const NeckPositions& before = found->second.first;
    const NeckPositions& after = found->second.second;
    // The neck and polygon numbers come from the entity while the positions come from the current
    // rig, so both are checked against both ticks before indexing.
    if (neck.neck >= before.size() || neck.neck >= after.size() ||
        neck.poly >= before[neck.neck].size() || neck.poly >= after[neck.neck].size())
      continue;
    const auto& from = before[neck.neck][neck.poly];
    const auto& to = after[neck.neck][neck.poly];
    if (!meshes->contains(neck.mesh)) continue;
    engine::render::Mesh& mesh = *meshes->get_mut(neck.mesh);
    // The shortest of the three lists sets the limit; corners beyond it are left alone.
    const std::size_t n = std::min({from.size(), to.size(), mesh.positions.size()});
    for (std::size_t k = 0; k < n; ++k) {
      // A corner tied to no rider part stays where the last frame left it.
      if (!from[k] || !to[k]) continue;
      mesh.positions[k] =
          kartmodel_render_position(*from[k]) * (1.0f - f) + kartmodel_render_position(*to[k]) * f;
    }
  }
}

// Places ghost karts from the trace's last two poses with the same blend as karts_meshes, and
// hides them while there is no pose.
void karts_ghost_pose(engine::World& world) {
  const GhostTrace* trace = world.get_resource<GhostTrace>();
  const float f = overstep_fraction(world);
  for (const engine::Entity e : world.query<const GhostKart>().entities()) {
    if (trace == nullptr || !trace->ghost_pose) {
      set_visibility(world, e, engine::Visibility::Hidden);
      continue;
    }
    const RenderPose& newer = *trace->ghost_pose;
    // With just one pose known, both ends are the same and the ghost stands still.
    const RenderPose& older = trace->ghost_pose_prev ? *trace->ghost_pose_prev : newer;
    const auto place = [](const RenderPose& p) {
      return glm::vec3(static_cast<float>(p.kart_position[0]),
                       static_cast<float>(p.kart_position[1]),
                       static_cast<float>(p.kart_position[2]));
    };
    // An all-zero matrix carries no rotation, so the heading is used instead. 4096 is a full turn:
    // heading 1024 gives -90 degrees about y.
    const auto turn = [](const RenderPose& p) {
      const auto& m = p.kart_matrix;
      if (std::all_of(m.begin(), m.end(), [](std::int32_t v) { return v == 0; }))
        return glm::angleAxis(
            -static_cast<float>(p.kart_heading) * 2.0f * glm::pi<float>() / 4096.0f,
            glm::vec3(0.0f, 1.0f, 0.0f));
      return kartmodel_rotation(m, false);
    };
    const glm::vec3 at = place(older) * (1.0f - f) + place(newer) * f;
    // Starts from the entity's present transform, so its scale survives.
    engine::Transform t =
        world.get<engine::Transform>(e) ? *world.get<engine::Transform>(e) : engine::Transform{};
    // The blend is done in record units; the scale and the flip of y and z follow here.
    t.translation = {at.x / 4096.0f, -at.y / 4096.0f, -at.z / 4096.0f};
    t.rotation = kartmodel_slerp(turn(older), turn(newer), f);
    world.set_if_neq(e, t);
    set_visibility(world, e, engine::Visibility::Visible);
  }
}

// ---- tint
// ----------------------------------------------------------------------------------------

std::optional<float> kart_tint_override() {
  // Unset, badly encoded or unreadable text all mean no override, and the record's own tint
  // applies.
  const char* v = std::getenv("GWR_TINT");
  if (v == nullptr || !base::utf8_valid(v)) return std::nullopt;
  return base::parse_f32(v);
}

std::optional<TintFactors> kart_tint_factors(std::span<const KartRecordEntry> current,
                                             std::uint8_t slot, std::uint64_t kind,
                                             std::optional<float> tint) {
  // The kart must exist even when an override is given, so rigs without a record are left
  // untouched.
  const KartRecordEntry* kart = first_with_slot(current, slot);
  if (kart == nullptr) return std::nullopt;
  if (tint) return TintFactors{*tint, *tint, *tint};
  // Vehicle and rider factors alternate: red, green and blue sit at 1044, 1048, 1052 for the
  // vehicle and at 1046, 1050, 1054 for the rider.
  const std::size_t at = kind == 0 ? 1044 : 1046;
  TintFactors out{};
  // 4096 is 1.0, so 2048 halves a colour and 8192 doubles it. Negative values count as 0.
  for (std::size_t c = 0; c < 3; ++c)
    out[c] = static_cast<float>(
                 std::max<std::int16_t>(record_at<std::int16_t>(kart->bytes, at + 4 * c), 0)) /
             4096.0f;
  return out;
}

// Sets the tint in each rig material's extension; materials without one are passed over.
void karts_tint(engine::World& world) {
  const KartRecords* records = world.get_resource<KartRecords>();
  MaterialStore* materials = world.get_resource_mut<MaterialStore>();
  if (records == nullptr || materials == nullptr) return;
  const std::optional<float> tint = kart_tint_override();
  world.query<const RigTint>().each([&](engine::Entity, const RigTint& rig) {
    const auto factors = kart_tint_factors(records->current, rig.slot, rig.kind, tint);
    if (!factors) return;
    const engine::render::Material* m = materials->get(rig.material);
    if (m == nullptr || !m->extension) return;
    const glm::vec4 want((*factors)[0], (*factors)[1], (*factors)[2], 1.0f);
    // Compared through the read-only pointer first, so get_mut is called only when the tint really
    // changes.
    if (m->extension->uniform == want) return;
    materials->get_mut(rig.material)->extension->uniform = want;
  });
}

void karts_semi_tint(engine::World& world) {
  const KartRecords* records = world.get_resource<KartRecords>();
  if (records == nullptr) return;
  const std::optional<float> tint = kart_tint_override();
  // The entities are gathered before the loop because components are inserted inside it.
  for (const engine::Entity e : world.query<const RigSemi, const FxSemi>().entities()) {
    const RigSemi& rig = *world.get<RigSemi>(e);
    const auto factors = kart_tint_factors(records->current, rig.slot, rig.kind, tint);
    // `factors` remembers the tint last applied, so the primitives are rebuilt only when it
    // changes.
    if (!factors || *factors == rig.factors) continue;
    auto tinted = std::make_shared<std::vector<FxPrim>>();
    if (rig.prims) {
      tinted->reserve(rig.prims->size());
      // Each rebuild starts from the untinted primitives and works on copies. Tinting the previous
      // result would multiply up: 0.5 applied twice would give 0.25.
      for (FxPrim p : *rig.prims) {
        for (FxCorner& c : p.corners) {
          c.r *= (*factors)[0];
          c.g *= (*factors)[1];
          c.b *= (*factors)[2];
        }
        tinted->push_back(p);
      }
    }
    // Stored before the insert, and `rig` is not used after it, so the reference need not stay
    // valid through a change to the entity.
    world.get_mut<RigSemi>(e)->factors = *factors;
    world.insert(e, FxSemi{std::move(tinted)});
  }
}

void karts_plugin(engine::App& app) {
  // The kart tint material needs no registration of its own: its fragment stage travels with
  // each material (KartTint in scene/matcache).
  boot_register(app, karts_records_setup);
  // Placed in the fixed schedule, after the race tick, so that the records take up the race state
  // of that same tick.
  app.add_system(engine::schedules::FIXED_UPDATE, "karts_spawn", karts_spawn)
      .after("race_tick_driver");
  app.add_system(engine::schedules::UPDATE, "karts_model_setup", karts_model_setup);
  // Posing and both tints come after karts_model_setup, as they work on the rigs it keeps up to
  // date.
  app.add_system(engine::schedules::UPDATE, "karts_meshes", karts_meshes)
      .after("karts_model_setup");
  app.add_system(engine::schedules::UPDATE, "karts_tint", karts_tint).after("karts_model_setup");
  app.add_system(engine::schedules::UPDATE, "karts_semi_tint", karts_semi_tint)
      .after("karts_model_setup");
}

}  // namespace gw::game
