// libs/engine/render/assets.hpp: meshes, images and materials as CPU data in stores with handles
// and change counters; the renderer uploads what is new or changed and forgets what is removed.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gw::engine::render {

/// A store slot: index plus generation, so a handle to a removed asset never finds its successor.
template <class Tag>
struct Handle {
  std::uint32_t index = UINT32_MAX;
  std::uint32_t generation = 0;
  bool operator==(const Handle&) const = default;
};

struct MeshTag;
struct ImageTag;
struct MaterialTag;
using MeshHandle = Handle<MeshTag>;
using ImageHandle = Handle<ImageTag>;
using MaterialHandle = Handle<MaterialTag>;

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

/// Slots of assets. Every mutation through `get_mut`/`set` raises the asset's version, which the
/// renderer compares with what it uploaded.
template <class T, class Tag>
class Store {
 public:
  using HandleType = Handle<Tag>;

  HandleType add(T value) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back({});
    }
    Slot& s = slots_[index];
    s.value = std::move(value);
    s.version = ++next_version_;
    return HandleType{index, s.generation};
  }

  /// The asset, or null when the handle is stale or was never issued.
  const T* get(HandleType h) const {
    const Slot* s = slot(h);
    return s ? &*s->value : nullptr;
  }
  /// Mutable access; marks the asset changed.
  T* get_mut(HandleType h) {
    Slot* s = const_cast<Slot*>(slot(h));
    if (!s) return nullptr;
    s->version = ++next_version_;
    return &*s->value;
  }
  /// Replaces the asset; false when the handle is stale.
  bool set(HandleType h, T value) {
    T* p = get_mut(h);
    if (!p) return false;
    *p = std::move(value);
    return true;
  }
  /// Removes the asset; its handle and copies of it go stale.
  bool remove(HandleType h) {
    Slot* s = const_cast<Slot*>(slot(h));
    if (!s) return false;
    s->value.reset();
    ++s->generation;
    free_.push_back(h.index);
    return true;
  }
  /// The change counter of the asset (0 when absent); it grows on every change.
  std::uint64_t version(HandleType h) const {
    const Slot* s = slot(h);
    return s ? s->version : 0;
  }
  bool contains(HandleType h) const { return slot(h) != nullptr; }
  std::size_t size() const { return slots_.size() - free_.size(); }

 private:
  struct Slot {
    std::optional<T> value;
    std::uint32_t generation = 0;
    std::uint64_t version = 0;
  };
  const Slot* slot(HandleType h) const {
    if (h.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[h.index];
    return (s.value && s.generation == h.generation) ? &s : nullptr;
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::uint64_t next_version_ = 0;
};

using MeshStore = Store<Mesh, MeshTag>;
using ImageStore = Store<Image, ImageTag>;
using MaterialStore = Store<Material, MaterialTag>;

/// The stores a frame draws from.
struct Assets {
  MeshStore meshes;
  ImageStore images;
  MaterialStore materials;
};

}  // namespace gw::engine::render
