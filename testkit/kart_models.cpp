// testkit/kart_models.cpp: the kart models as the kart rigs find them.
#include "testkit/kart_models.hpp"

#include <string_view>

#include "testkit/exe.hpp"
#include "testkit/psxpoly.hpp"

namespace gw::testkit {
namespace {

using V = MdlPacket::Vertex;

// A square whose corners go round it, as the game's quad split needs.
MdlPacket quad(std::uint8_t code, std::uint8_t tag) {
  // mdl_poly_bytes writes one extra after the colour of each vertex from 1 on, so a quad needs
  // three entries and the last of them is the tag; a triangle needs two.
  return {code,
          {V{0, 0, 0, 0, 0}, V{10, 0, 0, 15, 0}, V{10, 10, 0, 15, 15}, V{0, 10, 0, 0, 15}},
          {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
          {0, 0, tag}};
}

MdlPacket triangle(std::uint8_t code, std::array<V, 3> v, std::uint8_t tag) {
  return {code, {v[0], v[1], v[2]}, {{100, 110, 120}, {100, 110, 120}, {100, 110, 120}}, {0, tag}};
}

std::array<std::uint8_t, 8> seg_vertex(std::int16_t x, std::int16_t y, std::int16_t z) {
  const auto lo = [](std::int16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::int16_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
  };
  // Coordinates go out low byte first: -50 is 0xFFCE, stored as CE FF. The last two bytes are a
  // non-zero filler, which cannot be mistaken for a zero coordinate.
  return {lo(x), hi(x), lo(y), hi(y), lo(z), hi(z), 0xEE, 0xEE};
}

}  // namespace

// 0x0301 becomes 1 in byte 70 and 3 in byte 71. MdlBuilder::build() overwrites only header bytes 0
// to 3 and 16 to 19, so the link reaches the file.
void mdl_set_neck_link(MdlBuilder::Part& part, std::uint16_t word) {
  part.header[70] = static_cast<std::uint8_t>(word & 0xFF);
  part.header[71] = static_cast<std::uint8_t>(word >> 8);
}

Bytes kart_vehicle_mdl(std::size_t parts) {
  MdlBuilder b;
  for (std::size_t i = 0; i < parts; ++i) {
    std::vector<MdlPacket> polys = {quad(0x3C, 0)};
    if (i == 0) polys.push_back(triangle(0x36, {V{0, 0, 0, 1, 1}, V{5, 0, 0}, V{0, 5, 0}}, 0));
    b.add(0, mdl_poly_list_bytes(polys));
    const auto n = static_cast<std::int32_t>(i);
    // This has to run before the raw part is added, while parts.back() is still the polygon part.
    mdl_set_part_position(b.parts.back(), 10 * n, 100 + n, 20 * n);
    // The raw part takes file index 1, so from part 1 on polygon part i sits at index i + 1:
    // kart_vehicle_mdl(3) writes four parts, the last at (20, 102, 40).
    if (i == 0) b.add(0x200, {1, 2, 3, 4});
  }
  return b.build();
}

Bytes kart_character_mdl() {
  MdlBuilder b;
  b.add(0, mdl_poly_list_bytes({triangle(0x34, {V{0, 0, 0}, V{4, 0, 0}, V{0, 4, 0}}, 0)}));
  mdl_set_part_position(b.parts.back(), 0, -50, 0);
  // Body position plus second vertex is (0, -50, 0) + (1, -50, 4) = (1, -100, 4), one unit off the
  // head's position on x.
  b.add(0x300, mdl_segment_bytes(101, {seg_vertex(0, 0, 0), seg_vertex(1, -50, 4)}));
  b.add(0, mdl_poly_list_bytes({triangle(0x34, {V{1, 0, 0}, V{0, 2, 0}, V{0, 0, 3}}, 0),
                                triangle(0x36, {V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0}}, 0),
                                quad(0x3C, 0)}));
  mdl_set_part_position(b.parts.back(), 0, -100, 4);
  mdl_set_neck_link(b.parts.back(), 0x0301);
  b.add(0x300, mdl_segment_bytes(205, {seg_vertex(0, -100, 4)}));
  b.add(0, mdl_poly_list_bytes({triangle(0x34, {V{0, 0, 0}, V{2, 0, 0}, V{0, 2, 0}}, 0)}));
  mdl_set_part_position(b.parts.back(), 7, 8, 9);
  // Hands position plus this vertex is (7, 8, 9) + (-7, -108, -5) = (0, -100, 4), exactly the
  // head's position. Moving the head or the hands means recomputing it.
  b.add(0x300, mdl_segment_bytes(303, {seg_vertex(-7, -108, -5)}));
  return b.build();
}

Bytes kart_plain_character_mdl() {
  MdlBuilder b;
  b.add(0, mdl_poly_list_bytes({triangle(0x34, {V{0, 0, 0}, V{3, 0, 0}, V{0, 3, 0}}, 0)}));
  return b.build();
}

KartModelsKit kart_models_kit() {
  KartModelsKit kit;
  ExeBuilder exe;
  const auto name = [&](std::uint32_t table, std::uint32_t i, std::string_view text) {
    exe.put_pointer_to_text(table + 4 * i, text);
  };
  name(KART_VEHICLE_NAMES, 0, "VEHIC_A\\RACER");
  name(KART_VEHICLE_NAMES, 1, "vehic_b\\big");
  exe.put_u32(KART_VEHICLE_NAMES + 8, 0x8000F000);
  name(KART_VEHICLE_NAMES, 3, "NOSLASH");
  name(KART_VEHICLE_NAMES, 4, "VEHIC_B\\");
  name(KART_VEHICLE_NAMES, 5, "VEHIC_B\\GONE");
  name(KART_CHARACTER_NAMES, 0, "CHARS_A\\ZEBLOT");
  name(KART_CHARACTER_NAMES, 1, "chars_b\\plain");
  name(KART_CHARACTER_NAMES, 2, "CHARS_B\\BROKEN");
  // A name that runs to the last byte of the file without a NUL.
  constexpr std::string_view open_name = "CHARS_B\\OPEN";
  // size() counts no NUL: the 12 characters start at POOL_END - 12 and the last one lies at
  // POOL_END - 1.
  const std::uint32_t at = ExeBuilder::POOL_END - static_cast<std::uint32_t>(open_name.size());
  exe.put_bytes(
      at, std::span(reinterpret_cast<const std::uint8_t*>(open_name.data()), open_name.size()));
  exe.put_u32(KART_CHARACTER_NAMES + 12, at);
  kit.exe = exe.build();
  // These paths have a slash, upper case and an ending, while the table names have a backslash, no
  // ending and sometimes lower case: "vehic_b\big" has to lead to VEHIC_B/BIG.MDL. BROKEN.MDL is
  // three bytes long, shorter than the four-byte word a built MDL starts with.
  kit.files = {{"VEHIC_A/RACER.MDL", kart_vehicle_mdl(3)},
               {"VEHIC_B/BIG.MDL", kart_vehicle_mdl(10)},
               {"CHARS_A/ZEBLOT.MDL", kart_character_mdl()},
               {"CHARS_B/PLAIN.MDL", kart_plain_character_mdl()},
               {"CHARS_B/BROKEN.MDL", {1, 2, 3}}};
  return kit;
}

BuiltDisc kart_models_disc(const KartModelsKit& kit) {
  DiscBuilder disc;
  disc.add_file("ZQVX_518.26", kit.exe);
  for (const auto& [path, bytes] : kit.files) disc.add_file(path, bytes);
  return disc.build();
}

// The two variants differ only in the second object's kind, 0x08 or 0x05, so a difference between
// their results comes from that value alone.
DatBuilder kart_mirror_dat(bool mirror) {
  DatBuilder b;
  const std::size_t desc = b.add_descriptor({});
  b.add_object(0, {{0, 0, 0}, 0, 0x05, 0, desc, 0});
  // The descriptor is read with the first object's flags, so the second may carry any kind.
  b.add_object(0, {{100, 0, 0}, 0, static_cast<std::uint8_t>(mirror ? 0x08 : 0x05), 0, desc, 0});
  return b;
}

}  // namespace gw::testkit
