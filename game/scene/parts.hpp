// game/scene/parts.hpp: course objects drawn as clusters of flat textured quads that face the
// camera (parts objects), turned into effect primitives every frame in one or both players'
// views.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "assets/dat.hpp"
#include "engine/app/app.hpp"
#include "fx/billboard.hpp"
#include "fx/psxfx.hpp"
#include "scene/psxmesh.hpp"

namespace gw::engine {
class World;
}

namespace gw::game {

/// One camera-facing quad of a parts object, corners in the primitive's own order.
struct PartQuad {
  glm::vec3 centre{0.0f};  ///< renderer units, y up
  std::array<std::array<std::int16_t, 2>, 4> offsets{};  ///< (dx, dy), game units
  std::array<PsxUv, 4> uvs{};
  std::array<PsxRgb, 4> colours{};  ///< 128 = neutral
  std::int16_t bias = 0;            ///< depth offset along the view, kind 2 only
  std::uint16_t flags = 0;
  std::uint16_t tpage = 0;  ///< without the blend bits 5-6
  std::uint16_t clut = 0;
  std::uint8_t semi = 0;
  std::uint8_t abr = 0;
  bool operator==(const PartQuad&) const = default;
};

/// The component of a parts object.
struct PartsObj {
  std::vector<PartQuad> quads;
  std::array<float, 2> size{1.0f, 1.0f};  ///< width and height factors of the quads
  float push = 0;                          ///< the object's depth push
  std::uint8_t dat_layer = 0;              ///< 0 near, 1 far
  std::uint8_t kind = 2;                   ///< 2, or 3 for quads that stay upright
  bool operator==(const PartsObj&) const = default;
};

/// The parts object of a course object, or nothing when it has no parts model or its kind byte
/// is not of kind 2 or 3. Primitives whose texture entry is absent, or whose part index lies
/// outside the part list, are left out.
std::optional<PartsObj> parts_setup(const assets::CourseDat& course,
                                    const assets::DatObject& object,
                                    std::span<const std::int16_t> sine,
                                    std::span<const DatTexEntry, 32> table, float push);

/// Appends the quads of `obj` facing a camera of rotation `q`, for player 1's view.
void parts_push_quads(std::vector<FxPrim>& out, const PartsObj& obj, const glm::quat& q);

/// Every frame: the visible parts objects as effect primitives in the chase cameras' views
/// (nothing without exactly one player 1 chase camera or without `FxPrims`).
void parts_update(engine::World& world);

/// PartsPlugin: adds `parts_update` to the per-frame update stage.
void parts_plugin(engine::App& app);

}  // namespace gw::game
