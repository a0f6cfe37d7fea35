// testkit/game_models.cpp: the test game's racer models.
#include "testkit/game_models.hpp"

#include "testkit/mdl.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::testkit {

Bytes game_racer_model(std::uint8_t id, std::size_t parts) {
  MdlBuilder m;
  constexpr std::int16_t S = GAME_RACER_HALF_SIZE;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::array<std::uint8_t, 3> colour = {static_cast<std::uint8_t>(255 - 40 * p),
                                                static_cast<std::uint8_t>(64 + 48 * p), 32};
    const auto triangle = [&](MdlPacket::Vertex a, MdlPacket::Vertex b, MdlPacket::Vertex c) {
      MdlPacket t;
      t.vertices = {a, b, c};
      t.colours = {colour, colour, colour};
      return t;
    };
    // The game's y points down: the upright square rises to -2S.
    const std::vector<MdlPacket> polys = {
        triangle({-S, 0, -S, 0, 0}, {S, 0, -S, 0, 0}, {-S, 0, S, 0, 0}),
        triangle({S, 0, -S, 0, 0}, {S, 0, S, 0, 0}, {-S, 0, S, 0, 0}),
        triangle({0, 0, -S, 0, 0}, {0, 0, S, 0, 0}, {0, -2 * S, -S, 0, 0}),
        triangle({0, 0, S, 0, 0}, {0, -2 * S, S, 0, 0}, {0, -2 * S, -S, 0, 0}),
    };
    m.add(1, mdl_poly_list_bytes(polys));
    const auto pos = title_model_part_position(id, p);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = static_cast<std::uint32_t>(pos[i]);
      for (std::size_t b = 0; b < 4; ++b)
        m.parts[p].header[4 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  }
  return m.build();
}

}  // namespace gw::testkit
