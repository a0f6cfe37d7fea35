// libs/engine/app/visibility.hpp: visibility switches, their propagation down the hierarchy, and
// render layers.
#pragma once

#include <cstdint>

#include "engine/ecs/entity.hpp"

namespace gw::engine {

class App;
class World;

/// An entity's own switch: follow the parent, or hide or show regardless of it.
enum class Visibility : std::uint8_t { Inherited, Hidden, Visible };

/// Whether the entity is visible in the hierarchy, computed in `PostUpdate`: Hidden gives false,
/// Visible true, Inherited the parent's value (true for a root or a parent without one).
struct InheritedVisibility {
  bool visible = true;
  friend bool operator==(const InheritedVisibility&, const InheritedVisibility&) = default;
};

/// The layers an entity is drawn on, as bits 0..63. An entity without this component is on
/// layer 0 alone, and so is a default-constructed set; `none()` is on no layer. A camera draws
/// the entities whose layers meet its own.
struct RenderLayers {
  std::uint64_t bits = 1;

  static RenderLayers none() { return RenderLayers{0}; }
  static RenderLayers layer(unsigned n) { return RenderLayers{0}.with(n); }
  RenderLayers with(unsigned n) const { return RenderLayers{bits | bit(n)}; }
  RenderLayers without(unsigned n) const { return RenderLayers{bits & ~bit(n)}; }
  bool contains(unsigned n) const { return (bits & bit(n)) != 0; }
  bool intersects(RenderLayers other) const { return (bits & other.bits) != 0; }
  friend bool operator==(RenderLayers, RenderLayers) = default;

 private:
  static std::uint64_t bit(unsigned n) { return n < 64 ? std::uint64_t{1} << n : 0; }
};

/// An entity's layers: its component, or layer 0 without one.
RenderLayers render_layers_of(const World& world, Entity e);

/// Computes every InheritedVisibility from the Visibility switches (written only on change).
void propagate_visibility(World& world);

/// Makes a Visibility bring an InheritedVisibility, and runs propagation in `PostUpdate`.
void visibility_plugin(App& app);

}  // namespace gw::engine
