// testkit/scene_fixture.cpp: the course scene loader's course and its broken variants.
#include "testkit/scene_fixture.hpp"

#include <algorithm>

#include "testkit/axe.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/dat_models.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/raw.hpp"

namespace gw::testkit {

namespace {

// The course records and the RAW path pointers, as file offsets of the executable.
constexpr std::size_t COURSE_RECORDS_AT = 643892;
constexpr std::size_t RAW_POINTERS_AT = 643744;
// Where the short executable keeps its course's path text.
constexpr std::size_t SHORT_PATH_AT = 600000;
constexpr std::size_t EXE_HEADER = 2048;
constexpr std::size_t LOAD_ADDRESS_AT = 0x18;
// The file offset just past the sine table at the usual load address.
constexpr std::size_t SINE_END = 0x800A88C0 + 2 * 5120 - ExeBuilder::LOAD_ADDR + EXE_HEADER;

DatMeshModel::Vertex vertex(std::int16_t x, std::int16_t y, std::int16_t z) {
  return {x, y, z, 0x7FFF};
}

// A flat square of side 2 * half, one quad face whose corners go round it.
DatMeshModel square(std::int16_t half) {
  DatMeshModel m;
  const auto h = half;
  const auto n = static_cast<std::int16_t>(-half);
  m.vertices = {vertex(n, 0, n), vertex(h, 0, n), vertex(n, 0, h), vertex(h, 0, h)};
  m.groups = {{0, {dat_mesh_record({0, 1, 3, 2})}}};
  return m;
}

Bytes exe_bytes() {
  ExeBuilder exe;
  exe.standard_tables();
  return exe.build();
}

// The executable cut to end inside course `id`'s record, its path text moved into what is left.
Bytes short_exe(std::uint8_t id) {
  Bytes exe = exe_bytes();
  std::string path = standard_course_path(id);
  exe.resize(COURSE_RECORDS_AT + 12u * id + 11u);
  std::copy(path.begin(), path.end(), exe.begin() + SHORT_PATH_AT);
  exe[SHORT_PATH_AT + path.size()] = 0;
  put_le32(exe, RAW_POINTERS_AT + 4u * id,
           static_cast<std::uint32_t>(ExeBuilder::LOAD_ADDR + SHORT_PATH_AT - EXE_HEADER));
  return exe;
}

}  // namespace

std::string scene_course_path(std::uint8_t id) {
  std::string path = standard_course_path(id);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::vector<std::uint16_t> scene_strip_frame(std::uint32_t key, std::size_t f) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < std::size_t{SCENE_STRIP_TEXELS / 4} * SCENE_STRIP_ROWS; ++i)
    out.push_back(static_cast<std::uint16_t>(0x8000 | key << 8 | f << 4 | i));
  return out;
}

void scene_shadow_cells(std::span<std::uint8_t> pixels, std::size_t line_bytes) {
  // Two 32 x 32 cells, each a disc of index 1 on index 0 (two 4-bit texels a byte).
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      const int dx = static_cast<int>(x % 32) - 16, dy = static_cast<int>(y) - 16;
      const std::uint8_t index = dx * dx + dy * dy < 14 * 14 ? 1 : 0;
      std::uint8_t& b = pixels[y * line_bytes + x / 2];
      b = x % 2 == 0 ? static_cast<std::uint8_t>((b & 0xF0) | index)
                     : static_cast<std::uint8_t>((b & 0x0F) | index << 4);
    }
  }
}

Bytes scene_course_raw(bool every_slot) { return scene_course_raw(every_slot, {}); }

Bytes scene_course_raw(bool every_slot, std::span<const SceneRawImage> replaced) {
  const Bytes palette = test_palette(3);
  std::vector<std::uint32_t> order;
  for (const SceneRawImage& image : replaced)
    if (image.first) order.push_back(image.kind);
  for (std::uint32_t kind = 0; kind < 32; ++kind) {
    if (kind == SCENE_RAW_ABSENT && !every_slot) continue;
    if (std::ranges::find(order, kind) == order.end()) order.push_back(kind);
  }
  // The page each image lands on: one page of 64 halfwords each, wrapping at the 16th; kinds 13
  // and 14 have places of their own.
  std::vector<const SceneRawImage*> page_holder(16, nullptr);
  std::uint32_t page = 0;
  RawBuilder raw;
  for (const std::uint32_t kind : order) {
    const bool own_place = kind == 13 || kind == 14;
    const std::uint32_t at = page % 16;
    if (!own_place) ++page;
    const auto own = std::ranges::find(replaced, kind, &SceneRawImage::kind);
    if (own != replaced.end()) {
      raw.add(paletted_chunk_data(kind, own->width, own->lines, own->flags, own->palette,
                                  own->pixels));
      if (own->first && !own_place) page_holder[at] = &*own;
      continue;
    }
    const std::int16_t lines = kind == 14 ? 128 : kind == 20 ? SCENE_SHADOW_LINES : 2;
    Bytes pixels(std::size_t{32} * static_cast<std::size_t>(lines));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 13 + kind);
    if (kind == 20) scene_shadow_cells(pixels, 32);
    if (const SceneRawImage* holder = own_place ? nullptr : page_holder[at]) {
      const std::size_t line = static_cast<std::size_t>(holder->width) / 2;
      for (std::size_t y = 0; y < 2 && y < static_cast<std::size_t>(lines); ++y)
        std::copy_n(holder->pixels.begin() + static_cast<std::ptrdiff_t>(y * line), 32,
                    pixels.begin() + static_cast<std::ptrdiff_t>(y * 32));
    }
    raw.add(paletted_chunk_data(kind, 64, lines, 0, palette, pixels));
  }
  for (const std::uint32_t key : SCENE_STRIP_KEYS) {
    std::vector<std::vector<std::uint16_t>> frames;
    for (std::size_t f = 0; f < SCENE_STRIP_FRAMES; ++f)
      frames.push_back(scene_strip_frame(key, f));
    raw.add(strip_chunk_data(key, SCENE_STRIP_TEXELS, SCENE_STRIP_ROWS, frames));
  }
  return raw.build();
}

DatBuilder scene_course_dat() {
  DatBuilder b;
  const std::size_t small = b.add_mesh(square(40));
  const std::size_t large = b.add_mesh(square(400));
  const auto descriptor = [&](std::size_t model, std::array<std::int32_t, 3> pos) {
    return b.add_descriptor({pos, {}, false, {4096, 4096, 4096}, {0x05, 0}, 0, model});
  };
  b.add_object(0, {{0, 0, 0}, 100, 0x01, 0, descriptor(small, {0, 0, 0})});
  b.add_object(0, {{300, 0, 0}, 100, 0x41, 0, descriptor(small, {300, 0, 0})});
  b.add_object(0, {{0, 0, 300}, 100, 0x81, 0, descriptor(small, {0, 0, 300})});
  b.add_object(0, {{600, 0, 600}, 100, 0x05, 0, descriptor(small, {600, 0, 600})});
  b.add_object(1, {{0, 0, 0}, 400, 0x01, 0, descriptor(large, {0, 0, 0})});
  b.add_object(1, {{20000, 0, 20000}, 400, 0x01, 0, descriptor(large, {20000, 0, 20000})});
  DatBuilder::VisRecord vis;
  vis.mask[0] = 0xC0;    // near objects 0 and 1
  vis.mask[255] = 0x80;  // far object 0
  // Two sub-records: the first shows near object 2, the second far object 1.
  vis.changes = {0, 0, 0x20, 0, 0, 0, 0x40, 255};
  b.vis.push_back(vis);
  b.add_points(64, {{-1000, 0, -1000}, {1000, 0, 1000}});
  return b;
}

Bytes scene_course_axe() {
  AxeSegmentSpec s;
  const std::array<std::uint8_t, 3> grey = {SCENE_HORIZON_GREY, SCENE_HORIZON_GREY,
                                            SCENE_HORIZON_GREY};
  s.vertices = {{1000, 100, 0, grey},
                {0, 100, 1000, grey},
                {0, 1000, 0, {255, 255, 255}},
                {-1000, 100, 0, grey}};
  s.faces = {{{0, 1, 2, 3}, 0}};
  return axe_file({s}, 1);
}

std::vector<GameFile> scene_course_files(std::uint8_t id, SceneBreak broken) {
  const std::string path = scene_course_path(id);
  std::vector<GameFile> files;
  Bytes exe = exe_bytes();
  if (broken == SceneBreak::ShortExe) exe = short_exe(id);
  if (broken == SceneBreak::NoSine) exe[0] = 'Q';
  if (broken == SceneBreak::ShortDraw) exe[COURSE_RECORDS_AT + 12u * id + 6] |= 0x04;
  // Loaded lower, every table read through the header lies further into the file: lowered so far
  // that the sine table ends with the file, the course flags lie past it.
  if (broken == SceneBreak::UnreadableFlags)
    put_le32(exe, LOAD_ADDRESS_AT,
             static_cast<std::uint32_t>(ExeBuilder::LOAD_ADDR - (exe.size() - SINE_END)));
  if (broken != SceneBreak::NoExe) files.push_back({"ZQVX_518.26", std::move(exe)});

  Bytes raw = scene_course_raw();
  if (broken == SceneBreak::BadRaw) raw[10] ^= 0xFF;
  if (broken != SceneBreak::NoRaw) files.push_back({path + ".RAW", std::move(raw)});

  Bytes dat = broken == SceneBreak::BadDat ? Bytes{1, 2, 3, 4} : scene_course_dat().build().bytes;
  if (broken != SceneBreak::NoDat) files.push_back({path + ".DAT", std::move(dat)});

  Bytes ter = broken == SceneBreak::BadTer ? Bytes{1, 2, 3, 4} : race_course_ter().build();
  if (broken != SceneBreak::NoTer) files.push_back({path + ".TER", std::move(ter)});

  // The two models every load reads for the player and ghost karts.
  if (broken != SceneBreak::NoKartModel)
    files.push_back({"VEHIC_A/RACER.MDL", kart_vehicle_mdl(3)});
  files.push_back({"CHARS_A/ZEBLOT.MDL",
                   broken == SceneBreak::BadKartModel ? Bytes{1, 2, 3} : kart_character_mdl()});

  Bytes axe = scene_course_axe();
  if (broken == SceneBreak::FlatAxe) {
    AxeSegmentSpec s;
    s.vertices = {{0, 1000, 0, {1, 2, 3}},
                  {10, 1000, 0, {1, 2, 3}},
                  {0, 1000, 10, {1, 2, 3}},
                  {10, 1000, 10, {1, 2, 3}}};
    s.faces = {{{0, 1, 2, 3}, 0}};
    axe = axe_file({s}, 1);
  }
  if (broken == SceneBreak::BadAxe) {
    AxeSegmentSpec s;
    s.vertices = {{1000, 100, 0, {}}, {0, 100, 1000, {}}, {0, 1000, 0, {}}, {-1000, 100, 0, {}}};
    s.faces = {{{0, 1, 2, 3}, 7}};
    axe = axe_file({s}, 1);
  }
  if (broken != SceneBreak::NoAxe) files.push_back({path + ".AXE", std::move(axe)});
  return files;
}

}  // namespace gw::testkit
