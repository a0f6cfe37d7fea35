// testkit/course_scenery.cpp: the test courses' scenery and textures.
#include "testkit/course_scenery.hpp"

#include <cmath>
#include <span>
#include <vector>

#include "testkit/course_fixture.hpp"
#include "testkit/raw.hpp"
#include "testkit/scene_fixture.hpp"

namespace gw::testkit {

namespace {

using P = std::array<std::int32_t, 3>;
using Vertex = DatMeshModel::Vertex;
using Uv = std::array<std::uint8_t, 2>;

// Group kind words: bit 0 triangles, bit 1 drawn from both sides, bit 4 untextured (four-byte
// records), bits 5-6 the blend mode (3: opaque), bits 8-12 the texture slot.
constexpr std::uint16_t TRIANGLES = 0x01, BOTH_SIDES = 0x02, UNTEXTURED = 0x10, OPAQUE = 0x60;
constexpr std::uint16_t slot_bits(std::uint16_t slot) {
  return static_cast<std::uint16_t>(slot << 8);
}
constexpr std::uint16_t blend(std::uint16_t mode) { return static_cast<std::uint16_t>(mode << 5); }

// Vertex colour words: 5-bit red in bits 10-14, green 5-9, blue 0-4; 16 each is neutral.
constexpr std::uint16_t NEUTRAL = 0x4210;
constexpr std::uint16_t colour_word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

constexpr std::size_t RING_STEPS = 32;
constexpr std::int32_t VERGE = 200;  // the verges' width beside the road
constexpr std::uint8_t TEXELS = 63;  // the last texel of a 64-texel texture

// A primitive record: the corner indices, then the texel pairs from `uv_at` (a quad's at 4,
// going round the face; a triangle's at 6, after two kept bytes).
std::array<std::uint8_t, 12> face_record(std::span<const std::uint8_t> v, std::span<const Uv> uv,
                                         std::size_t uv_at) {
  std::array<std::uint8_t, 12> r{};
  for (std::size_t k = 0; k < v.size(); ++k) {
    r[k] = v[k];
    r[uv_at + 2 * k] = uv[k][0];
    r[uv_at + 2 * k + 1] = uv[k][1];
  }
  return r;
}
std::array<std::uint8_t, 12> quad_record(std::array<std::uint8_t, 4> v, std::array<Uv, 4> uv) {
  return face_record(v, uv, 4);
}
std::array<std::uint8_t, 12> triangle_record(std::array<std::uint8_t, 3> v,
                                             std::array<Uv, 3> uv) {
  return face_record(v, uv, 6);
}

constexpr std::array<Uv, 4> WHOLE = {{{0, 0}, {TEXELS, 0}, {TEXELS, TEXELS}, {0, TEXELS}}};


// A ring of vertices round the loop's centre at `radius`, its point at turn 0 first.
void add_ring(DatMeshModel& mesh, std::int32_t radius) {
  for (std::size_t i = 0; i < RING_STEPS; ++i) {
    const double turn = static_cast<double>(i) / RING_STEPS;
    const P p = race_course_loop_point(turn, radius - 1500);
    const P c = race_course_loop_point(0.0, -1500);  // the centre
    mesh.vertices.push_back({static_cast<std::int16_t>(p[0] - c[0]), 0,
                             static_cast<std::int16_t>(p[2] - c[2]), NEUTRAL});
  }
}

// The quads of the band between ring `a` and ring `b` (vertex ring numbers of the mesh).
DatMeshModel::Group band(std::uint16_t kind, std::size_t a, std::size_t b) {
  DatMeshModel::Group g{kind, {}};
  for (std::size_t i = 0; i < RING_STEPS; ++i) {
    const std::size_t j = (i + 1) % RING_STEPS;
    const auto at = [](std::size_t ring, std::size_t k) {
      return static_cast<std::uint8_t>(ring * RING_STEPS + k);
    };
    g.records.push_back(quad_record({at(a, i), at(b, i), at(b, j), at(a, j)}, WHOLE));
  }
  return g;
}

// A board of width w and height h standing on the ground at the model's origin, facing z.
void add_board(DatMeshModel& m, std::int16_t w, std::int16_t bottom, std::int16_t top,
               std::int16_t z, std::uint16_t colour) {
  const auto half = static_cast<std::int16_t>(w / 2);
  m.vertices.push_back({static_cast<std::int16_t>(-half), bottom, z, colour});
  m.vertices.push_back({half, bottom, z, colour});
  m.vertices.push_back({half, top, z, colour});
  m.vertices.push_back({static_cast<std::int16_t>(-half), top, z, colour});
}

std::array<std::uint8_t, 4> last_four(const DatMeshModel& m) {
  const auto n = static_cast<std::uint8_t>(m.vertices.size());
  return {static_cast<std::uint8_t>(n - 4), static_cast<std::uint8_t>(n - 3),
          static_cast<std::uint8_t>(n - 2), static_cast<std::uint8_t>(n - 1)};
}

std::array<std::uint8_t, 12> untextured(std::array<std::uint8_t, 4> v) {
  std::array<std::uint8_t, 12> r{};
  for (std::size_t k = 0; k < 4; ++k) r[k] = v[k];
  return r;
}

// An object standing beside the loop at `turn`, `beside` units out from the racing line.
std::size_t place(DatBuilder& d, std::size_t model, double turn, std::int32_t beside,
                  std::uint8_t kind, std::uint8_t depth, std::uint16_t angle_y = 0) {
  const P at = race_course_loop_point(turn, beside);
  const std::size_t desc =
      d.add_descriptor({at, {0, angle_y, 0}, false, {4096, 4096, 4096}, {0, depth}, 0, model, 0});
  return d.add_object(0, {at, 400, kind, 0, desc, 0});
}

}  // namespace

CourseScenery add_course_scenery(DatBuilder& d, CourseMirror mirror) {
  CourseScenery s;
  const P centre = race_course_loop_point(0.0, -1500);

  // The road: one band of the checker from the inner to the outer edge.
  DatMeshModel road;
  add_ring(road, COURSE_ROAD_INNER);
  add_ring(road, COURSE_ROAD_OUTER);
  road.groups = {band(OPAQUE | slot_bits(COURSE_ROAD_SLOT), 0, 1)};
  const std::size_t road_desc = d.add_descriptor(
      {centre, {}, false, {4096, 4096, 4096}, {}, 0, d.add_mesh(road), 0});
  s.road = d.add_object(0, {centre, 2000, 0x01, 0, road_desc, 0});

  // The verges: stripes on both sides of the road.
  DatMeshModel verges;
  add_ring(verges, COURSE_ROAD_INNER - VERGE);
  add_ring(verges, COURSE_ROAD_INNER);
  add_ring(verges, COURSE_ROAD_OUTER);
  add_ring(verges, COURSE_ROAD_OUTER + VERGE);
  verges.groups = {band(OPAQUE | slot_bits(COURSE_STRIPE_SLOT), 0, 1),
                   band(OPAQUE | slot_bits(COURSE_STRIPE_SLOT), 2, 3)};
  const std::size_t verge_desc = d.add_descriptor(
      {centre, {}, false, {4096, 4096, 4096}, {}, 0, d.add_mesh(verges), 0});
  s.verges = d.add_object(0, {centre, 2200, 0x01, 0, verge_desc, 0});

  // A tree: an opaque untextured trunk and two crossed boards of leaves, semi-transparent in
  // blend mode 0 (half and half).
  DatMeshModel tree;
  DatMeshModel::Group trunk{OPAQUE | UNTEXTURED | BOTH_SIDES, {}};
  add_board(tree, 40, 0, -240, 0, colour_word(112, 72, 32));
  trunk.records.push_back(untextured(last_four(tree)));
  DatMeshModel::Group leaves{blend(0) | BOTH_SIDES | slot_bits(COURSE_STRIPE_SLOT), {}};
  constexpr std::uint16_t GREEN = colour_word(64, 200, 64);
  add_board(tree, 240, -160, -420, 0, GREEN);
  leaves.records.push_back(quad_record(last_four(tree), WHOLE));
  tree.vertices.insert(tree.vertices.end(), {Vertex{0, -160, -120, GREEN},
                                             Vertex{0, -160, 120, GREEN},
                                             Vertex{0, -420, 120, GREEN},
                                             Vertex{0, -420, -120, GREEN}});
  leaves.records.push_back(quad_record(last_four(tree), WHOLE));
  tree.groups = {trunk, leaves};
  s.tree = place(d, d.add_mesh(tree), 0.15, 520, 0x01, 0);

  // A sign pushed back in depth: a striped board on an untextured leg, with an additive panel
  // (blend mode 1) in front of it and a textured triangle on top.
  DatMeshModel sign;
  DatMeshModel::Group leg{OPAQUE | UNTEXTURED | BOTH_SIDES, {}};
  add_board(sign, 20, 0, -200, 0, colour_word(128, 128, 128));
  leg.records.push_back(untextured(last_four(sign)));
  DatMeshModel::Group board{OPAQUE | BOTH_SIDES | slot_bits(COURSE_STRIPE_SLOT), {}};
  add_board(sign, 300, -200, -360, 0, NEUTRAL);
  board.records.push_back(quad_record(last_four(sign), WHOLE));
  DatMeshModel::Group glow{blend(1) | BOTH_SIDES | slot_bits(COURSE_ROAD_SLOT), {}};
  add_board(sign, 260, -220, -340, -8, NEUTRAL);
  glow.records.push_back(quad_record(last_four(sign), WHOLE));
  DatMeshModel::Group top{OPAQUE | TRIANGLES | BOTH_SIDES | slot_bits(COURSE_ROAD_SLOT), {}};
  sign.vertices.push_back({-150, -360, 0, NEUTRAL});
  sign.vertices.push_back({150, -360, 0, NEUTRAL});
  sign.vertices.push_back({0, -460, 0, NEUTRAL});
  const auto n = static_cast<std::uint8_t>(sign.vertices.size());
  top.records.push_back(triangle_record({static_cast<std::uint8_t>(n - 3),
                                         static_cast<std::uint8_t>(n - 2),
                                         static_cast<std::uint8_t>(n - 1)},
                                        {{{0, TEXELS}, {TEXELS, TEXELS}, {32, 0}}}));
  sign.groups = {leg, board, glow, top};
  s.sign = place(d, d.add_mesh(sign), 0.2, 520, 0x01, 0x03, 1024);

  // A post whose lamp darkens what lies behind it (blend mode 2), untextured.
  DatMeshModel post;
  DatMeshModel::Group pole{OPAQUE | UNTEXTURED | BOTH_SIDES, {}};
  add_board(post, 24, 0, -300, 0, colour_word(200, 200, 200));
  pole.records.push_back(untextured(last_four(post)));
  DatMeshModel::Group lamp{blend(2) | UNTEXTURED | BOTH_SIDES, {}};
  add_board(post, 80, -300, -380, 0, colour_word(96, 96, 200));
  lamp.records.push_back(untextured(last_four(post)));
  post.groups = {pole, lamp};
  s.post = place(d, d.add_mesh(post), 0.25, -420, 0x01, 0);

  // A board that the course's object slot COURSE_BOARD_SLOT moves: a striped square.
  DatMeshModel moved;
  DatMeshModel::Group panel{OPAQUE | BOTH_SIDES | slot_bits(COURSE_STRIPE_SLOT), {}};
  add_board(moved, 200, -100, -300, 0, NEUTRAL);
  panel.records.push_back(quad_record(last_four(moved), WHOLE));
  moved.groups = {panel};
  s.board = place(d, d.add_mesh(moved), 0.3, 520, 0x01, 0);
  if (d.specials.size() <= COURSE_BOARD_SLOT) d.specials.resize(COURSE_BOARD_SLOT + 1);
  d.specials[COURSE_BOARD_SLOT] = {s.board, 0};

  // The mirror course's mark: an object of kind 8, which names no model kind of its own. A
  // descriptor is read with the flags of the first object that refers to it, so the kind-8
  // object shares the descriptor of an object without a model (kind 5), and neither draws.
  if (mirror == CourseMirror::On) {
    const P at = race_course_loop_point(0.5, -900);
    const std::size_t none = d.add_descriptor({at, {}, false, {4096, 4096, 4096}, {}, 0, {}, 0});
    s.mirror_base = d.add_object(0, {at, 64, 0x05, 0, none, 0});
    s.mirror = d.add_object(0, {at, 64, 0x08, 0, none, 0});
  }

  // A hill far beyond the loop, in the far layer (whose units are four course units).
  DatMeshModel hill;
  hill.vertices = {{-1500, 0, 0, colour_word(96, 160, 96)},
                   {1500, 0, 0, colour_word(96, 160, 96)},
                   {600, -900, 0, colour_word(160, 200, 160)},
                   {-600, -900, 0, colour_word(160, 200, 160)}};
  hill.groups = {{OPAQUE | BOTH_SIDES | slot_bits(COURSE_ROAD_SLOT), {quad_record({0, 1, 2, 3},
                                                                                   WHOLE)}}};
  const P far_at = {centre[0] / 4, 0, (centre[2] + 9000) / 4};
  const std::size_t hill_desc = d.add_descriptor(
      {far_at, {}, false, {4096, 4096, 4096}, {}, 0, d.add_mesh(hill), 0});
  s.hill = d.add_object(1, {far_at, 1500, 0x01, 0, hill_desc, 0});
  return s;
}

Bytes course_scenery_raw(bool every_slot, std::span<const SceneRawImage> more) {
  // Palette entries: 0 the key colour (transparent), 1 and 2 the texture's two colours, in each
  // group of 16 so that every 64-texel cell's palette of a 4-bit page holds them.
  const auto palette = [](const std::array<std::array<std::uint8_t, 3>, 2>& colours) {
    Bytes p(768, 0);
    for (std::size_t i = 0; i < 256; ++i) {
      const std::size_t e = i % 16;
      const std::array<std::uint8_t, 3> c =
          e == 1 ? colours[0] : e == 2 ? colours[1] : std::array<std::uint8_t, 3>{0, 255, 0};
      for (std::size_t k = 0; k < 3; ++k) p[3 * i + k] = c[k];
    }
    return p;
  };
  constexpr std::size_t SIDE = 64;
  Bytes checker(SIDE * SIDE / 2);  // two 4-bit texels a byte, the left one in the low nibble
  for (std::size_t y = 0; y < SIDE; ++y) {
    for (std::size_t x = 0; x < SIDE; x += 2) {
      const auto index = [&](std::size_t u) {
        return static_cast<std::uint8_t>(1 + ((u / 16 + y / 16) % 2));
      };
      checker[y * SIDE / 2 + x / 2] = static_cast<std::uint8_t>(index(x) | index(x + 1) << 4);
    }
  }
  Bytes stripes(SIDE * SIDE);
  for (std::size_t y = 0; y < SIDE; ++y)
    for (std::size_t x = 0; x < SIDE; ++x)
      stripes[y * SIDE + x] = static_cast<std::uint8_t>(1 + (x / 8) % 2);
  std::vector<SceneRawImage> images(more.begin(), more.end());
  images.push_back({COURSE_ROAD_SLOT, static_cast<std::int16_t>(SIDE), 0,
                    palette(COURSE_ROAD_COLOURS), checker});
  images.push_back({COURSE_STRIPE_SLOT, static_cast<std::int16_t>(SIDE), 1,
                    palette(COURSE_STRIPE_COLOURS), stripes});
  return scene_course_raw(every_slot, images);
}

}  // namespace gw::testkit
