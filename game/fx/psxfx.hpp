// game/fx/psxfx.hpp: the effects pass's primitives (the record every producer appends to the
// frame's list, and the collector of the model parts' semi-transparent polygons), and its own
// texture pages: texels exactly as the console fetches them, unfiltered and gamma-encoded, with
// the semi-transparency (STP) bit kept as alpha 128, converted from the scene's VRAM copy on first
// need and patched when the texture animation rewrites video memory; the frame's draw lists per
// view; and the pass itself, which blends each view's lists onto a copy of the view with the
// console's equations and writes the copy back.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/render/pass.hpp"
#include "fx/vramtex.hpp"
#include "services/settings.hpp"

namespace gw::engine {
class App;
class World;
}

namespace gw::game {

/// Player 1's chase camera (marker).
struct ChaseCamera {};
/// Player 2's chase camera (marker).
struct ChaseCamera2 {};

// ---- effect primitives -----------------------------------------------------------------------

/// One corner of an effect primitive: texel inside the 256 x 256 page, world position (y up),
/// modulation (textured: byte / 128, 1.0 = texel unchanged; untextured: byte / 255).
struct FxCorner {
  float u = 0, v = 0;
  float x = 0, y = 0, z = 0;
  float r = 0, g = 0, b = 0;
  bool operator==(const FxCorner&) const = default;
};

/// The effect views: player 1's chase and far cameras, the HUD's camera, player 2's chase and
/// far cameras. Views 3 and 4 also draw the records of views 0 and 1 that are not exclusive.
enum FxView : std::uint8_t {
  FX_VIEW_CHASE = 0,
  FX_VIEW_FAR = 1,
  FX_VIEW_HUD = 2,
  FX_VIEW_CHASE2 = 3,
  FX_VIEW_FAR2 = 4,
};

/// One PlayStation quad or triangle for the effects pass, in world space.
struct FxPrim {
  std::optional<glm::vec3> ground_normal;  ///< only for the ground exemption of the depth test
  std::array<FxCorner, 4> corners{};
  glm::vec3 centre{0.0f};  ///< origin of the sort key and of the ground exemption
  float ground_eps = -1.0f;  ///< negative: no ground exemption
  float ground_radius = 0;
  float depth_pull = 0;         ///< counts this much nearer the eye
  std::uint16_t texture = 0;    ///< bit 0: textured (else `tpage` and `clut` are not read)
  std::uint16_t tpage = 0;      ///< bits 5-6 ignored
  std::uint16_t clut = 0;
  std::uint8_t semi = 0;        ///< 1 = semi-transparent
  std::uint8_t abr = 0;         ///< blend equation, low two bits
  std::uint8_t depth_test = 0;  ///< hidden behind the scene's depth
  std::uint8_t smooth = 0;      ///< use the filtered page's colour
  std::uint8_t triangle = 0;    ///< corners 0, 1, 2 only; else a quad (0, 1, 2) and (1, 3, 2)
  std::uint8_t exclusive = 0;   ///< only in its own view
  std::uint8_t cull = 0;        ///< one-sided
  std::uint8_t view = FX_VIEW_CHASE;  ///< 0-4; anything above is never drawn
  std::int8_t layer = 0;              ///< primary sort key, ascending
  bool operator==(const FxPrim&) const = default;
};

/// The frame's effect primitives; producers append, the effects pass takes the whole list.
struct FxPrims {
  std::vector<FxPrim> prims;
};

/// The semi-transparent primitives of a model part in its local coordinates, shared and never
/// changed after they are made.
struct FxSemi {
  std::shared_ptr<const std::vector<FxPrim>> prims;
};

/// The views an entity tree is drawn in (low two bits): 1 player 1's only, 2 player 2's only,
/// 3 both; 0 is kept to its own view by the effect primitives.
struct EyeMask {
  std::uint8_t value = 3;
  bool operator==(const EyeMask&) const = default;
};

/// The eye mask's mode: its low two bits, or 3 for an entity without one.
std::uint8_t eye_mode(const EyeMask* mask);

/// Sends a record of player 1's view to player 2's: exclusive, and view 1 becomes 4, any other 3.
void fx_to_second_view(FxPrim& prim);

/// Places every visible entity's `FxSemi` records in world space and routes them by eye mask,
/// appending to `FxPrims` (nothing happens without the resource).
void psxfx_collect_semi(engine::World& world);

/// A page of the effects: the texture page word without its blend-mode bits (5-6), and the
/// palette word (kept even for 15-bit pages).
struct FxPageKey {
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  bool operator==(const FxPageKey&) const = default;
};

struct FxPageKeyHash {
  std::size_t operator()(const FxPageKey& k) const noexcept {
    return std::hash<std::uint32_t>{}((std::uint32_t{k.tpage} << 16) | k.clut);
  }
};

using FxPageMap = std::unordered_map<FxPageKey, ImageHandle, FxPageKeyHash>;

/// The resource: the 1 x 1 white page of untextured primitives (made on first need) and every
/// converted page.
struct FxPages {
  std::optional<ImageHandle> white;
  FxPageMap pages;
};

/// The key of a primitive's page: blend-mode bits cleared, so they never split a page.
FxPageKey psxfx_page_key(std::uint16_t tpage, std::uint16_t clut);

/// A 16-bit colour as the effects see it: 0 is (0, 0, 0, 0); any other value has its 5-bit
/// channels widened and alpha 128 when the STP bit (15) is set, else 255; so 0x8000 is black
/// with alpha 128.
std::array<std::uint8_t, 4> psxfx_rgba(std::uint16_t colour);

/// The 256 x 256 texels of a page, rows of 1024 bytes (262,144 bytes).
std::vector<std::uint8_t> psxfx_convert_page(std::span<const std::uint16_t> vram,
                                             std::uint16_t tpage, std::uint16_t clut);

/// The image of a primitive's page, converted from `vram` and added to the store on first need.
ImageHandle psxfx_page_image(FxPages& fx, std::span<const std::uint16_t> vram, ImageStore& images,
                             std::uint16_t tpage, std::uint16_t clut);

/// The white page, made on first need.
ImageHandle psxfx_white_image(FxPages& fx, ImageStore& images);

/// After a rewrite of [x, x + w) x [y, y + h) of `vram` (halfwords, wrapping at 1024 and 512):
/// reconverts the texels of every page that lie in it, in place, and marks those images changed.
/// A page whose image left the store is skipped; palettes outside a page's own area do not count.
void psxfx_refresh_pages(FxPageMap& pages, std::span<const std::uint16_t> vram, ImageStore& images,
                         std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// ---- frame preparation -----------------------------------------------------------------------

/// Flag bits of a vertex, shared with the effects shader.
enum FxFlag : std::uint32_t {
  FX_TEXTURED = 1,
  FX_SEMI_TEXELS = 2,
  FX_OPAQUE_TEXELS = 4,
  FX_DEPTH = 8,
  FX_SMOOTH = 16,
  FX_PLANE = 32,
};

/// Floats per vertex: position, (u, v, flags, scale), colour with alpha, (centre, ground eps),
/// (depth pull, ground radius, ground normal x, z).
inline constexpr std::size_t FX_VERTEX_FLOATS = 20;
inline constexpr std::size_t FX_VIEW_COUNT = 5;

/// One draw of a view: a vertex range with one page pair and one blend pipeline (0-4).
struct FxBatch {
  std::optional<ImageHandle> page;
  std::optional<ImageHandle> page_filtered;
  std::uint32_t first_vertex = 0;
  std::uint32_t vertex_count = 0;
  std::uint8_t mode = 0;
  bool operator==(const FxBatch&) const = default;
};

struct FxViewDraws {
  std::vector<float> verts;
  std::vector<FxBatch> batches;
  bool operator==(const FxViewDraws&) const = default;
};

/// What the effects pass draws this frame, view by view, back to front.
struct FxGpuFrame {
  std::array<FxViewDraws, FX_VIEW_COUNT> views;
  std::uint8_t linear_blend = 0;
  bool operator==(const FxGpuFrame&) const = default;
};

/// The effects pass's view index of a camera (0-4; anything above never draws).
struct PsxFxView {
  std::uint8_t value = 0;
};

/// Every primitive tested against the scene's depth; blending in linear light.
struct PsxFxSettings {
  std::uint8_t depth_test_all = 1;
  std::uint8_t linear_blend = 0;
  bool operator==(const PsxFxSettings&) const = default;
};

/// A view's eye: world position and the normalised direction it looks along.
struct FxEye {
  glm::vec3 position{0.0f};
  glm::vec3 forward{0.0f, 0.0f, -1.0f};
};

/// Where the pages of a frame come from: the effects' own pages and the scenery's filtered ones.
struct FxPageSource {
  FxPages& fx;
  VramTextures& vram;
  ImageStore& images;
  bool smooth_filter = true;  ///< the scenery's texture-filter choice
};

/// The records of `prims` drawn in view `v`, in draw order (indices into `prims`): accepted by
/// view, one-sided records facing away dropped, sorted by layer then farthest first, ties (NaN
/// included) in list order.
std::vector<std::uint32_t> psxfx_view_order(std::span<const FxPrim> prims, std::uint8_t v,
                                            const FxEye& eye);

/// Vertices and batches of one view.
FxViewDraws psxfx_build_view(std::span<const FxPrim> prims, std::uint8_t v, const FxEye& eye,
                             const PsxFxSettings& settings, FxPageSource& pages);

/// The whole frame for the views that have an eye.
FxGpuFrame psxfx_build_frame(std::span<const FxPrim> prims,
                             const std::array<std::optional<FxEye>, FX_VIEW_COUNT>& eyes,
                             const PsxFxSettings& settings, FxPageSource& pages);

/// The system: takes the frame's `FxPrims` and rebuilds `FxGpuFrame` (only when there is
/// something to draw or to clear); without a loaded course every view is emptied.
void psxfx_prepare_frame(engine::World& world);

// ---- plugin and view tagging -----------------------------------------------------------------

/// Player 1's and player 2's far cameras, and the HUD's camera (markers).
struct FarCamera {};
struct FarCamera2 {};
struct HudCamera {};

/// The camera markers that decide a view index.
struct FxCameraMarks {
  bool chase = false, chase2 = false, far = false, far2 = false, hud = false;
};

/// The view index of a camera with these markers, or nothing when it carries none of them.
std::optional<std::uint8_t> psxfx_view_index(const FxCameraMarks& marks);

/// Tags every camera without `PsxFxView` that carries a marker with its view index, and lists
/// that view's pass in the camera's view hooks (when the passes are registered, `PsxFxHooks`).
void psxfx_tag_views(engine::World& world);

/// The two effects settings: the occlusion test on unless `fx_depth_test` reads as false; linear
/// blending only for `fx_blend` exactly "linear".
PsxFxSettings psxfx_settings(const Settings& settings);

/// The start-up function: an empty frame list and an empty page cache.
void psxfx_setup(engine::World& world);

/// PsxFxPlugin: settings, resources and the frame's systems of the effects pass.
void psxfx_plugin(engine::App& app);

// ---- rendering ---------------------------------------------------------------------------------

/// What one view's pass draws this frame: a snapshot of the view's lists, taken from the world
/// only when `FxGpuFrame` changed, and the blend space.
struct PsxFxViewFrame {
  std::uint8_t view = 0;  ///< the view index, 0-4
  std::shared_ptr<const FxViewDraws> draws;
  std::uint8_t linear_blend = 0;
};

/// The `FxView` uniform of the effects shader (160 bytes).
struct FxViewUniform {
  glm::mat4 clip_from_world{1.0f};
  glm::mat4 world_from_clip{1.0f};
  glm::vec4 viewport{0.0f};  ///< x, y, width, height in physical pixels
  glm::vec4 params{0.0f};    ///< ground threshold, 1, near term, orthographic flag
};
static_assert(sizeof(FxViewUniform) == 160);

/// The uniform of a view: `clip_from_world` and its inverse; the near term is the projection's
/// column 3, row 2; orthographic when its column 3, row 3 is 1. A zero width or height counts
/// as 1.
FxViewUniform psxfx_view_uniform(const glm::mat4& clip_from_world, const glm::mat4& projection,
                                 const engine::render::Viewport& viewport);

/// The working copy's format for a frame of `target` format: the same layout without sRGB
/// encoding (the frame's encoded bytes), or the sRGB format itself when blending in linear light;
/// nothing for a target that is not 8-bit sRGB RGBA or BGRA (the pass does not run there).
std::optional<VkFormat> psxfx_working_format(VkFormat target, bool linear_blend);

/// The blend state of pipeline `mode` 0-4: F; B/2 + F/2 (with alpha 0.5); B + F; B - F; B + F
/// (the quarter comes from the shader's scale). Every written pixel ends with alpha 0.
engine::render::BlendState psxfx_blend_state(std::uint8_t mode);

struct PsxFxPipelineKey {
  bool msaa_depth = false;
  std::uint8_t mode = 0;
  VkFormat working = VK_FORMAT_UNDEFINED;
  auto operator<=>(const PsxFxPipelineKey&) const = default;
};

/// The composite draws into the resolved colour the renderer hands a view, so its sample count
/// is always one.
struct PsxFxCompKey {
  VkFormat target = VK_FORMAT_UNDEFINED;
  std::uint8_t linear_blend = 0;
  auto operator<=>(const PsxFxCompKey&) const = default;
};

/// The pass's set layouts ("psxfx_view", "psxfx_view_ms", "psxfx_page", "psxfx_comp") and the
/// samplers of the depth image and the working copy, made once the device exists.
struct PsxFxLayouts {
  VkDescriptorSetLayout view = VK_NULL_HANDLE, view_ms = VK_NULL_HANDLE;
  VkDescriptorSetLayout page = VK_NULL_HANDLE, comp = VK_NULL_HANDLE;
  VkSampler texel_sampler = VK_NULL_HANDLE;
};

/// The pipelines built so far, by key.
struct PsxFxCache {
  std::map<PsxFxPipelineKey, engine::render::PassPipeline> effects;
  std::map<PsxFxCompKey, engine::render::PassPipeline> composites;
};

/// The render side of the pass, shared by the five views' passes.
struct PsxFxRenderState {
  std::optional<PsxFxLayouts> layouts;
  PsxFxCache cache;
};

/// Makes the layouts once (a second call does nothing).
void psxfx_layouts(PsxFxRenderState& state, engine::render::PassDevice& device);

/// Records the pass for one view: copies the frame into the working copy, draws the view's
/// batches onto it with their blend pipelines, and writes it back through the composite. Does
/// nothing for a view without batches, a target of no size or a target that is not 8-bit sRGB.
void psxfx_render(PsxFxRenderState& state, engine::render::PassDevice& device,
                  const PsxFxViewFrame& frame, const engine::render::ViewContext& view);

/// The view hooks of the five views' passes, by view index; `psxfx_tag_views` lists a tagged
/// camera's one in its `view_hooks`.
struct PsxFxHooks {
  std::array<engine::render::ViewHookId, FX_VIEW_COUNT> ids{};
};

// ---- shaders -----------------------------------------------------------------------------------

/// The SPIR-V of the effects pass's programs: the effects stages (the fragment stage reading a
/// multisampled depth image, writing linear light) and the composite (from a linear copy).
struct PsxFxShaders {
  std::span<const std::uint32_t> vs, fs, comp_vs, comp_fs;
};

PsxFxShaders psxfx_shaders(bool msaa_depth, bool linear_out, bool linear_src);

}  // namespace gw::game
