// game/karts/karts.cpp: kart records, the model source and the kart rigs.
#include "karts/karts.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/scene.hpp"
#include "shell/boot.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"

namespace gw::game {
namespace {

// The executable's file offset of a PlayStation address: a 2048-byte header before the text,
// which loads at 0x80010000.
constexpr std::uint32_t EXE_FILE_BASE = 0x8000F800;
constexpr std::uint32_t EXE_TEXT_START = 0x80010000;

std::uint32_t le_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

void put_i16(sim::KartRecord& r, std::size_t at, std::int16_t v) {
  std::memcpy(r.bytes.data() + at, &v, sizeof v);
}

void put_identity(sim::KartRecord& r, std::size_t at) {
  for (std::size_t k = 0; k < 9; k += 4) put_i16(r, at + 2 * k, 4096);
}

}  // namespace

// ---- kart records ------------------------------------------------------------------------------

std::optional<KartRecordEntry> karts_entry(std::span<const std::uint8_t> record,
                                           std::uint8_t slot) {
  if (record.size() < sim::RECORD_SIZE) return std::nullopt;
  KartRecordEntry e;
  std::copy_n(record.begin(), sim::RECORD_SIZE, e.bytes.bytes.begin());
  e.slot = slot;
  e.character = e.bytes.character;
  e.vehicle = e.bytes.stats_index;
  return e;
}

void karts_records_setup(engine::World& world) { world.insert_resource(KartRecords{}); }

// ---- model source
// --------------------------------------------------------------------------------

std::optional<std::string> mdl_table_path(std::span<const std::uint8_t> exe, std::uint32_t table,
                                          std::uint32_t index) {
  const std::uint64_t entry = std::uint64_t{table} + 4 * std::uint64_t{index};
  if (entry < EXE_FILE_BASE || entry - EXE_FILE_BASE + 4 > exe.size()) return std::nullopt;
  const std::uint32_t ptr = le_u32(exe, static_cast<std::size_t>(entry - EXE_FILE_BASE));
  if (ptr < EXE_TEXT_START) return std::nullopt;
  const std::size_t start = ptr - EXE_FILE_BASE;
  if (start >= exe.size()) return std::nullopt;
  const auto tail = exe.subspan(start);
  const auto nul = std::find(tail.begin(), tail.end(), std::uint8_t{0});
  if (nul == tail.end()) return std::nullopt;
  std::string name(tail.begin(), nul);
  if (!base::utf8_valid(name)) return std::nullopt;
  if (name.find('\\') == std::string::npos || name.back() == '\\') return std::nullopt;
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name + ".MDL";
}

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

sim::KartRecord karts_substitute_record(const RenderPose& pose, std::span<const PsxPos> origins) {
  sim::KartRecord r;
  r.pos = {pose.kart_position[0], pose.kart_position[1], pose.kart_position[2]};
  r.anchor_x = pose.kart_position[0];
  r.floor_level = pose.kart_position[1];
  r.anchor_z = pose.kart_position[2];
  std::array<std::int32_t, 9> m = pose.kart_matrix;
  if (std::all_of(m.begin(), m.end(), [](std::int32_t v) { return v == 0; }))
    m = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  for (const std::size_t at : {396u, 428u, 460u})
    for (std::size_t k = 0; k < 9; ++k) put_i16(r, at + 2 * k, static_cast<std::int16_t>(m[k]));
  const std::size_t n = origins.size();
  const std::size_t parts = n == 0 ? 0 : std::min<std::size_t>(n - 1, 8);
  r.bytes[368] = static_cast<std::uint8_t>(parts);
  r.bytes[369] = static_cast<std::uint8_t>(parts);
  put_i16(r, 384, 128);
  for (std::size_t i = 0; i < parts; ++i) {
    put_identity(r, 524 + 18 * i);
    put_i16(r, 46 + 44 * i, static_cast<std::int16_t>(origins[i][1]));
  }
  put_identity(r, 668);
  put_identity(r, 686);
  return r;
}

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
    if (const KartModelSource* source = world.get_resource<KartModelSource>())
      if (const auto vehicle = mdl_by_table(*source, KART_VEHICLE_TABLE, 0))
        origins = kartmodel_origins(*vehicle);
    const sim::KartRecord sub = karts_substitute_record(race.pose, origins);
    entry = karts_entry(sub.bytes, 0);
  }
  records->previous = std::move(records->current);
  records->current = {std::move(*entry)};
}

// ---- rigs
// ----------------------------------------------------------------------------------------

bool karts_mirror_course(const assets::CourseDat& dat) {
  return std::any_of(dat.objects.begin(), dat.objects.end(), [](const assets::DatObject& o) {
    return (std::uint32_t{o.flags} | (std::uint32_t{o.byte15} << 8)) == 8;
  });
}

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
  std::optional<Settings> fallback;
  const Settings& settings =
      settings_res != nullptr ? *settings_res : fallback.emplace(settings_default_map());
  for (const KartRecordEntry& k : records->current) {
    const KartRigRoot id{k.slot, k.character, k.vehicle};
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    if (source == nullptr) source = world.get_resource_mut<KartModelSource>();
    if (source == nullptr) return;
    const auto key = std::pair{k.character, k.vehicle};
    auto it = source->rigs.find(key);
    if (it == source->rigs.end()) {
      const auto character = mdl_by_table(*source, KART_CHARACTER_TABLE, k.character);
      std::optional<assets::MdlFile> vehicle;
      if (k.vehicle != KART_NO_VEHICLE)
        vehicle = mdl_by_table(*source, KART_VEHICLE_TABLE, k.vehicle);
      if (!character || (k.vehicle != KART_NO_VEHICLE && !vehicle)) {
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

void karts_plugin(engine::App& app) {
  // The kart tint material needs no registration of its own: its fragment stage travels with
  // each material (KartTint in scene/matcache).
  boot_register(app, karts_records_setup);
  app.add_system(engine::schedules::FIXED_UPDATE, "karts_spawn", karts_spawn)
      .after("race_tick_driver");
  app.add_system(engine::schedules::UPDATE, "karts_model_setup", karts_model_setup);
}

}  // namespace gw::game
