// libs/engine/app/transform.hpp: local transforms and their propagation down the hierarchy to
// global (world-space) affine transforms.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace gw::engine {

class App;
class World;

/// An entity's placement relative to its parent: scale, then rotation, then translation. A
/// negative scale (a mirror) is allowed.
struct Transform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
  glm::vec3 scale{1.0f};

  static Transform from_xyz(float x, float y, float z) { return Transform{{x, y, z}}; }
  /// The 3x3 part: rotation times scale (columns scaled).
  glm::mat3 linear() const;
  glm::mat4 to_matrix() const;
  friend bool operator==(const Transform&, const Transform&) = default;
};

/// An entity's placement in the world, an affine map: point' = linear * point + translation.
/// Written by propagation in `PostUpdate`; every entity with a Transform has one.
struct GlobalTransform {
  glm::mat3 linear{1.0f};
  glm::vec3 translation{0.0f};

  static GlobalTransform from(const Transform& t) {
    return GlobalTransform{t.linear(), t.translation};
  }
  glm::vec3 transform_point(glm::vec3 p) const { return linear * p + translation; }
  glm::mat4 to_matrix() const;
  /// This placement followed by a child's local one.
  GlobalTransform mul(const Transform& child) const {
    return GlobalTransform{linear * child.linear(), linear * child.translation + translation};
  }
  friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

/// Computes every GlobalTransform from the Transforms: a root (no parent, or a parent without a
/// Transform) takes its own; a child takes its parent's followed by its own. A global transform
/// is written only when it differs, so change detection sees real changes only.
void propagate_transforms(World& world);

/// Makes a Transform bring a GlobalTransform, and runs propagation in `PostUpdate`.
void transform_plugin(App& app);

}  // namespace gw::engine
