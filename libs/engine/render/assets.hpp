// libs/engine/render/assets.hpp: meshes, images and materials as CPU data in the framework's
// asset stores; the renderer uploads what is new or changed and frees what left its store.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/asset.hpp"

namespace gw::engine::render {

struct Mesh;
struct Image;
struct Material;
// The framework's reference-counted handles: a drawn entity's `MeshHandle` keeps its mesh alive.
using MeshHandle = Handle<Mesh>;
using ImageHandle = Handle<Image>;
using MaterialHandle = Handle<Material>;

/// A triangle list. `positions` sets the vertex count; the other attributes are empty (then
/// normal (0,0,1), uv (0,0) and colour (1,1,1,1)) or one per vertex. Colours are linear and may
/// exceed 1.
struct Mesh {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec4> colors;
  std::vector<std::uint32_t> indices;
};

/// Why a mesh cannot be drawn, e.g. "mesh has 3 positions but 2 colours" or
/// "index 7 at position 5 is outside 3 vertices"; nothing when it is sound.
std::optional<std::string> mesh_problem(const Mesh& mesh);

enum class ImageFormat : std::uint8_t { Rgba8Srgb, Rgba8Unorm };
enum class Filter : std::uint8_t { Nearest, Linear, Anisotropic };

/// RGBA8 pixels, rows top to bottom; mips[0] is width x height, each further level halves
/// (at least 1). Sampled with clamp-to-edge and LOD 0..32.
struct Image {
  std::uint32_t width = 0, height = 0;
  ImageFormat format = ImageFormat::Rgba8Srgb;
  Filter filter = Filter::Linear;
  std::vector<std::vector<std::uint8_t>> mips;
};

/// Why an image cannot be used, e.g. "mip 1 has 12 bytes, expected 16 for 2x2"; nothing when sound.
std::optional<std::string> image_problem(const Image& image);

enum class AlphaModeKind : std::uint8_t { Opaque, Mask, AlphaToCoverage, Blend, Add };

/// Alpha mode; `cutoff` is used by Mask. AlphaToCoverage on a camera without multisampling acts
/// as Mask with cut-off 0.5.
struct AlphaMode {
  AlphaModeKind kind = AlphaModeKind::Opaque;
  float cutoff = 0.5f;
};

/// A replaced fragment stage (SPIR-V built from a shader that includes "standard.glsl") and its
/// 16 bytes at binding 100 of the material's set. A new extension is a shader file plus a struct
/// with `static std::span<const std::uint32_t> fragment()` and `glm::vec4 uniform() const`.
struct MaterialExtension {
  std::span<const std::uint32_t> fragment_spirv;
  glm::vec4 uniform{0.0f};
};

/// The standard material: final = base_color x vertex colour x texel (linear), lit unless
/// `unlit`. `depth_bias` is in the device's constant-bias units; positive draws nearer the camera.
struct Material {
  glm::vec4 base_color{1, 1, 1, 1};
  std::optional<ImageHandle> base_color_texture;
  bool unlit = false;
  bool double_sided = false;  ///< otherwise back faces are culled (front = counter-clockwise, y up)
  AlphaMode alpha_mode;
  float depth_bias = 0;
  bool fog_enabled = true;
  std::optional<MaterialExtension> extension;
};

/// A material with an extension `E` (see MaterialExtension).
template <class E>
Material extended(Material base, const E& ext) {
  base.extension = MaterialExtension{E::fragment(), ext.uniform()};
  return base;
}

/// The stores a frame draws from: the framework's `Assets<T>` resources, or a tool's own. The
/// renderer keeps a GPU copy per slot, follows each asset's version, and frees the copy once the
/// asset has left its store.
struct AssetStores {
  const Assets<Mesh>& meshes;
  const Assets<Image>& images;
  const Assets<Material>& materials;
};

}  // namespace gw::engine::render
