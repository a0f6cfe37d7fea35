// testkit/game_models.cpp: the test game's racer models.
#include "testkit/game_models.hpp"

#include <algorithm>
#include <vector>

#include "testkit/kart_models.hpp"
#include "testkit/mdl.hpp"
#include "testkit/psxpoly.hpp"

namespace gw::testkit {

namespace {

using V = MdlPacket::Vertex;
using Rgb = std::array<std::uint8_t, 3>;

// Gouraud-shaded packets in one colour; bit 1 of the command makes them semi-transparent. A
// quad's corners go round the face: the game's quad split tiles only that order.
MdlPacket quad(std::uint8_t command, std::array<V, 4> v, Rgb colour) {
  return {command, {v[0], v[1], v[2], v[3]}, {colour, colour, colour, colour}, {0, 0, 0}};
}
MdlPacket triangle(std::uint8_t command, std::array<V, 3> v, Rgb colour) {
  return {command, {v[0], v[1], v[2]}, {colour, colour, colour}, {0, 0}};
}

constexpr std::uint8_t OPAQUE_QUAD = 0x3C, SEMI_QUAD = 0x3E;
constexpr std::uint8_t SEMI_TRIANGLE = 0x36;

std::int16_t i16(std::int32_t v) { return static_cast<std::int16_t>(v); }

std::array<std::uint8_t, 8> segment_vertex(std::int16_t x, std::int16_t y, std::int16_t z) {
  const auto lo = [](std::int16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::int16_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
  };
  return {lo(x), hi(x), lo(y), hi(y), lo(z), hi(z), 0, 0};
}

}  // namespace

std::array<std::int32_t, 3> game_wheel_position(std::size_t w, std::size_t wheels) {
  // The game's y points down: a wheel's axle is its radius above the ground.
  const std::int32_t y = -GAME_WHEEL_RADIUS;
  if (wheels >= 4) {
    const std::int32_t x = (w % 2 == 0) ? -GAME_WHEEL_TRACK : GAME_WHEEL_TRACK;
    const std::int32_t z = ((w / 2) % 2 == 0) ? GAME_WHEEL_BASE : -GAME_WHEEL_BASE;
    return {x, y, z};
  }
  if (wheels == 2) return {0, y, w == 0 ? GAME_WHEEL_BASE : -GAME_WHEEL_BASE};
  return {0, y, 0};
}

Bytes game_vehicle_mdl(std::uint8_t id, std::size_t wheels) {
  MdlBuilder m;
  constexpr std::int16_t R = GAME_WHEEL_RADIUS;
  const Rgb tyre = {24, 24, 28};
  // A wheel pair on one axle is as wide as the track; a lone wheel a tyre's width.
  const std::int16_t half = wheels == 2 ? GAME_WHEEL_TRACK : 16;
  for (std::size_t w = 0; w < wheels; ++w) {
    // The tyre's tread (a box round the axle, its bottom face on the ground) seen from every
    // side; both windings so no side is culled.
    std::vector<MdlPacket> polys;
    const std::array<std::array<V, 4>, 4> faces = {{
        {V{i16(-half), R, i16(-R)}, V{half, R, i16(-R)}, V{half, R, R}, V{i16(-half), R, R}},
        {V{i16(-half), i16(-R), i16(-R)}, V{half, i16(-R), i16(-R)}, V{half, i16(-R), R},
         V{i16(-half), i16(-R), R}},
        {V{i16(-half), i16(-R), R}, V{half, i16(-R), R}, V{half, R, R}, V{i16(-half), R, R}},
        {V{i16(-half), i16(-R), i16(-R)}, V{half, i16(-R), i16(-R)}, V{half, R, i16(-R)},
         V{i16(-half), R, i16(-R)}},
    }};
    for (const auto& f : faces) {
      polys.push_back(quad(OPAQUE_QUAD, f, tyre));
      polys.push_back(quad(OPAQUE_QUAD, {f[1], f[0], f[3], f[2]}, tyre));
    }
    m.add(1, mdl_poly_list_bytes(polys));
    const auto pos = game_wheel_position(w, wheels);
    mdl_set_part_position(m.parts.back(), pos[0], pos[1], pos[2]);
  }
  // The chassis: a floor pan at the axles' height between the wheels, a nose, and a screen
  // behind the nose one sees the seat through.
  const Rgb paint = {static_cast<std::uint8_t>(200 - 3 * (id % 32)),
                     static_cast<std::uint8_t>(40 + 5 * (id % 32)), 48};
  constexpr std::int16_t W = GAME_WHEEL_TRACK - 24, L = GAME_WHEEL_BASE + 40;
  const std::array<V, 4> floor = {V{-W, 0, -L}, V{W, 0, -L}, V{W, 0, L}, V{-W, 0, L}};
  const std::array<V, 4> nose = {V{-W, 0, L}, V{W, 0, L}, V{W, -R, 100}, V{-W, -R, 100}};
  const std::array<V, 4> screen = {V{-W, -R, 100}, V{W, -R, 100}, V{W, -2 * R, 60},
                                   V{-W, -2 * R, 60}};
  std::vector<MdlPacket> chassis;
  for (const auto& f : {floor, nose}) {
    chassis.push_back(quad(OPAQUE_QUAD, f, paint));
    chassis.push_back(quad(OPAQUE_QUAD, {f[1], f[0], f[3], f[2]}, paint));
  }
  chassis.push_back(quad(SEMI_QUAD, screen, {96, 160, 224}));
  chassis.push_back(quad(SEMI_QUAD, {screen[1], screen[0], screen[3], screen[2]}, {96, 160, 224}));
  m.add(1, mdl_poly_list_bytes(chassis));
  mdl_set_part_position(m.parts.back(), 0, -R, 0);
  return m.build();
}

Bytes game_character_mdl(std::uint8_t id, const std::array<std::int32_t, 3>& anchor) {
  MdlBuilder m;
  const Rgb suit = {static_cast<std::uint8_t>(64 + 7 * (id % 24)), 96,
                    static_cast<std::uint8_t>(200 - 5 * (id % 24))};
  // The body hangs from the anchor down to the seat, the anchor's height above it.
  constexpr std::int16_t B = 50;
  const std::int16_t down = i16(std::clamp(-anchor[1], 40, 2000));
  const std::array<V, 4> body = {V{-B, 0, 0}, V{B, 0, 0}, V{B, down, 0}, V{-B, down, 0}};
  m.add(1, mdl_poly_list_bytes({quad(OPAQUE_QUAD, body, suit),
                                quad(OPAQUE_QUAD, {body[1], body[0], body[3], body[2]}, suit)}));
  mdl_set_part_position(m.parts.back(), anchor[0], anchor[1], anchor[2]);
  // The body's segment list: the neck's points, which the head's lower corners follow.
  m.add(0x300, mdl_segment_bytes(101, {segment_vertex(-30, 0, 0), segment_vertex(30, 0, 0)}));
  constexpr std::int16_t H = 40;
  const Rgb skin = {232, 184, 136};
  const std::array<V, 4> face = {V{-H, i16(-2 * H), 0}, V{H, i16(-2 * H), 0}, V{30, 0, 0},
                                 V{-30, 0, 0}};
  const std::array<V, 3> visor = {V{-H, i16(-2 * H), 8}, V{H, i16(-2 * H), 8}, V{0, -H, 8}};
  m.add(1, mdl_poly_list_bytes(
               {quad(OPAQUE_QUAD, face, skin),
                quad(OPAQUE_QUAD, {face[1], face[0], face[3], face[2]}, skin),
                triangle(SEMI_TRIANGLE, visor, {200, 220, 255}),
                triangle(SEMI_TRIANGLE, {visor[1], visor[0], visor[2]}, {200, 220, 255})}));
  mdl_set_part_position(m.parts.back(), anchor[0], anchor[1], anchor[2]);
  mdl_set_neck_link(m.parts.back(), 0x0101);
  return m.build();
}

}  // namespace gw::testkit
