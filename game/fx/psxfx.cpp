// game/fx/psxfx.cpp: the effects pass: its primitives and texture pages, the frame's draw
// lists, its plugin and view tagging, and its recording onto each tagged view.
#include "fx/psxfx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/plugin.hpp"
#include "psxfx_shaders.hpp"
#include "services/boot.hpp"

namespace gw::game {

namespace {

// Both the whole-page conversion and the partial refresh go through here with the same colour
// rule, so a patched page has the same texels as one converted afresh.
void convert_fx_rect(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                     const TexelRect& r, std::span<std::uint8_t> page) {
  vram_convert_rect(vram, tpage, clut, r, page, psxfx_rgba);
}

// Builds a square image with exactly one mip level. psxfx_refresh_pages depends on that: it skips
// an image whose mip count is not 1.
engine::render::Image fx_image(std::uint32_t side, std::vector<std::uint8_t> texels) {
  engine::render::Image image;
  image.width = side;
  image.height = side;
  image.format = engine::render::ImageFormat::Rgba8Unorm;
  image.filter = engine::render::Filter::Nearest;
  image.mips.push_back(std::move(texels));
  return image;
}

// The comparison is exact on purpose: a matrix that is merely close to identity still gets
// applied, while a true identity lets the collector leave the corners bit for bit as they were.
bool is_identity(const engine::GlobalTransform& g) {
  return g.linear == glm::mat3(1.0f) && g.translation == glm::vec3(0.0f);
}

}  // namespace

// An entity without a mask counts as 3, which means shown to both views. Bits above the low two
// are dropped, so a value of 6 reads as 2.
std::uint8_t eye_mode(const EyeMask* mask) {
  return mask == nullptr ? std::uint8_t{3} : static_cast<std::uint8_t>(mask->value & 3);
}

// Moves a record from a first view to its second counterpart: the far view becomes the second far
// view, and whatever else it held becomes the second chase view.
void fx_to_second_view(FxPrim& prim) {
  prim.exclusive = 1;
  prim.view = prim.view == FX_VIEW_FAR ? FX_VIEW_FAR2 : FX_VIEW_CHASE2;
}

// Appends the records of visible FxSemi entities, in world space, to the same list that direct
// submissions use. It has to run before psxfx_prepare_frame, which empties that list.
void psxfx_collect_semi(engine::World& world) {
  FxPrims* out = world.get_resource_mut<FxPrims>();
  if (out == nullptr) return;
  world
      .query<const FxSemi, const engine::GlobalTransform, const engine::InheritedVisibility>()
      .each([&](engine::Entity e, const FxSemi& semi, const engine::GlobalTransform& g,
                const engine::InheritedVisibility& vis) {
        if (!vis.visible || semi.prims == nullptr) return;
        const bool identity = is_identity(g);
        const std::uint8_t mode = eye_mode(world.get<EyeMask>(e));
        for (const FxPrim& source : *semi.prims) {
          // The record is copied before it is changed. The entity's own list stays in local space,
          // so next frame's transform starts from the untouched corners instead of piling up on
          // this one.
          FxPrim& p = out->prims.emplace_back(source);
          if (!identity) {
            for (FxCorner& c : p.corners) {
              const glm::vec3 w = g.transform_point({c.x, c.y, c.z});
              c.x = w.x;
              c.y = w.y;
              c.z = w.z;
            }
            // The centre has to move with the corners: it gives the sort depth in psxfx_view_order
            // and is also sent with each vertex.
            p.centre = g.transform_point(p.centre);
          }
          // Mode 3 leaves the record shared, so accepted() also lets a chase record into the
          // second chase view. Mode 2 moves it to the second view, and mode 1 keeps it in the
          // first by marking it exclusive.
          if (mode == 2) {
            fx_to_second_view(p);
          } else if (mode != 3) {
            p.exclusive = 1;
          }
        }
      });
}

// Clears bits 5 and 6 of tpage, which do not affect the converted texels, so variants share one
// image. For example 0x2B and 0x6B both become 0x0B.
FxPageKey psxfx_page_key(std::uint16_t tpage, std::uint16_t clut) {
  return {static_cast<std::uint16_t>(tpage & ~0x60u), clut};
}

// Alpha carries three cases: 0 for the all-zero colour, 128 when bit 15 is set and 255 otherwise.
// A colour of 0x8000 is therefore not transparent: it gets alpha 128, since only the full 16-bit
// zero takes the early return.
std::array<std::uint8_t, 4> psxfx_rgba(std::uint16_t colour) {
  if (colour == 0) return {0, 0, 0, 0};
  return {channel5(colour), channel5(colour >> 5), channel5(colour >> 10),
          static_cast<std::uint8_t>((colour & 0x8000u) != 0 ? 128 : 255)};
}

std::vector<std::uint8_t> psxfx_convert_page(std::span<const std::uint16_t> vram,
                                             std::uint16_t tpage, std::uint16_t clut) {
  std::vector<std::uint8_t> page(PAGE_BYTES);
  convert_fx_rect(vram, tpage, clut, {0, PAGE_SIDE, 0, PAGE_SIDE}, page);
  return page;
}

// Converts a page on first use and returns the stored handle afterwards. A cached page does not
// look at VRAM again here, so later VRAM writes reach it through psxfx_refresh_pages.
ImageHandle psxfx_page_image(FxPages& fx, std::span<const std::uint16_t> vram, ImageStore& images,
                             std::uint16_t tpage, std::uint16_t clut) {
  const FxPageKey key = psxfx_page_key(tpage, clut);
  if (auto it = fx.pages.find(key); it != fx.pages.end()) return it->second;
  // The conversion uses the masked key rather than the caller's tpage, so the result does not
  // depend on which variant asked first.
  const ImageHandle handle =
      images.add(fx_image(PAGE_SIDE, psxfx_convert_page(vram, key.tpage, key.clut)));
  fx.pages.emplace(key, handle);
  return handle;
}

// A single opaque white texel, created on the first call. Untextured records use it so that their
// batches also have a page to bind.
ImageHandle psxfx_white_image(FxPages& fx, ImageStore& images) {
  if (!fx.white) fx.white = images.add(fx_image(1, {255, 255, 255, 255}));
  return *fx.white;
}

// Call this after a VRAM write with the written rectangle. It converts again just the parts of
// each cached page that the write touched, in place, so handles already held by draw lists stay
// valid.
void psxfx_refresh_pages(FxPageMap& pages, std::span<const std::uint16_t> vram, ImageStore& images,
                         std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  for (const auto& [key, handle] : pages) {
    const auto rects = vram_write_page_rects(key.tpage, x, y, w, h);
    if (rects.empty()) continue;
    // The size is checked before writing because the conversion expects a full page buffer. An
    // image that has left the store or has another shape is passed over.
    const auto* image = images.get(handle);
    if (image == nullptr || image->mips.size() != 1 || image->mips[0].size() != PAGE_BYTES)
      continue;
    auto& texels = images.get_mut(handle)->mips[0];
    for (const TexelRect& r : rects) convert_fx_rect(vram, key.tpage, key.clut, r, texels);
  }
}

// ---- frame preparation -----------------------------------------------------------------------

namespace {

// One candidate for a view. The index is the record's position in the submitted list and doubles
// as the final tie-breaker.
struct SortEntry {
  float key = 0;
  std::int8_t layer = 0;
  std::uint32_t index = 0;
};

// Second views also take the records of their first view unless these are exclusive. It does not
// work the other way round: a record tagged for a second view never appears in the first.
bool accepted(const FxPrim& p, std::uint8_t v) {
  if (p.view == v) return true;
  if (p.exclusive != 0) return false;
  return (v == FX_VIEW_CHASE2 && p.view == FX_VIEW_CHASE) ||
         (v == FX_VIEW_FAR2 && p.view == FX_VIEW_FAR);
}

glm::vec3 corner_pos(const FxCorner& c) { return {c.x, c.y, c.z}; }

// Takes the normal from the first three corners, so a quad's fourth corner has no say. With
// corners (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1): an eye at z = 5 gives 5 and keeps the
// record, z = -5 drops it. Edge-on gives 0 and is kept.
bool faces_eye(const FxPrim& p, const glm::vec3& eye) {
  const glm::vec3 c0 = corner_pos(p.corners[0]);
  const glm::vec3 n =
      glm::cross(corner_pos(p.corners[1]) - c0, corner_pos(p.corners[2]) - c0);
  return glm::dot(eye - c0, n) >= 0.0f;  // NaN compares false and drops the record
}

// Farther first; NaN keys come after every number of their layer, then list order, so the
// comparison stays a strict weak ordering.
bool draws_before(const SortEntry& a, const SortEntry& b) {
  // The layer outranks depth: a near record in layer 0 is drawn before a far one in layer 1.
  if (a.layer != b.layer) return a.layer < b.layer;
  const bool an = std::isnan(a.key), bn = std::isnan(b.key);
  if (an != bn) return bn;
  if (!an && a.key != b.key) return a.key > b.key;
  return a.index < b.index;
}

// What one pass over a record's vertices adds to it: extra flag bits, a colour scale, the blend
// mode that picks the pipeline, and the alpha.
struct SubDraw {
  std::uint32_t flags;
  float scale;
  std::uint8_t mode;
  float alpha;
};

void push_vertex(std::vector<float>& out, const FxPrim& p, const FxCorner& c, std::uint32_t flags,
                 float scale, float alpha, const glm::vec2& normal_xz) {
  // Five groups of four floats, matching the five four-component attributes declared in
  // effects_pipeline. The order, the count and the shader inputs must change together. The flags
  // travel as a float, which is exact for integers up to 2^24.
  const float v[FX_VERTEX_FLOATS] = {c.x, c.y, c.z, 1.0f,
                                     c.u, c.v, static_cast<float>(flags), scale,
                                     c.r, c.g, c.b, alpha,
                                     p.centre.x, p.centre.y, p.centre.z, p.ground_eps,
                                     p.depth_pull, p.ground_radius, normal_xz.x, normal_xz.y};
  out.insert(out.end(), std::begin(v), std::end(v));
}

using PageCache = std::map<std::pair<std::uint16_t, std::uint16_t>, ImageHandle>;

}  // namespace

// Returns indices into prims in drawing order for view v, after dropping the records that the view
// does not accept and those culled as facing away.
std::vector<std::uint32_t> psxfx_view_order(std::span<const FxPrim> prims, std::uint8_t v,
                                            const FxEye& eye) {
  std::vector<SortEntry> entries;
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const FxPrim& p = prims[i];
    if (!accepted(p, v)) continue;
    if (p.cull == 1 && !faces_eye(p, eye.position)) continue;
    // The key is the distance along the view direction, not the straight-line distance, less the
    // record's pull. A centre 10 ahead with a pull of 3 gets key 7 and is drawn after one at 8, as
    // if it were nearer.
    entries.push_back({glm::dot(p.centre - eye.position, eye.forward) - p.depth_pull, p.layer,
                       static_cast<std::uint32_t>(i)});
  }
  // std::sort is not stable, so records with equal keys keep their submission order only through
  // the index comparison in draws_before.
  std::sort(entries.begin(), entries.end(), draws_before);
  std::vector<std::uint32_t> order;
  order.reserve(entries.size());
  for (const SortEntry& e : entries) order.push_back(e.index);
  return order;
}

// Turns the sorted records into one vertex array plus batches of consecutive vertices that share
// pages and blend mode. Blending depends on order, so batches are formed by joining neighbours and
// never by regrouping.
FxViewDraws psxfx_build_view(std::span<const FxPrim> prims, std::uint8_t v, const FxEye& eye,
                             const PsxFxSettings& settings, FxPageSource& pages) {
  const std::vector<std::uint32_t> order = psxfx_view_order(prims, v, eye);
  FxViewDraws out;
  // Room for every vertex at once: a textured semi-transparent record draws twice.
  std::size_t vertex_count = 0;
  for (const std::uint32_t index : order) {
    const FxPrim& p = prims[index];
    // This count has to follow the same rule as the sub-draws below. A textured semi-transparent
    // quad, for example, needs 6 * 2 = 12 vertices.
    const std::size_t draws = p.semi == 1 && (p.texture & 1) != 0 ? 2 : 1;
    vertex_count += (p.triangle != 0 ? 3 : 6) * draws;
  }
  out.verts.reserve(vertex_count * FX_VERTEX_FLOATS);
  // Local to this call, so each tpage and clut pair is resolved once per view. They are keyed by
  // the raw tpage; variants that differ in bits 5 and 6 still get the same handle from
  // psxfx_page_image and can share a batch.
  PageCache page_cache, filtered_cache;
  const ImageHandle white = psxfx_white_image(pages.fx, pages.images);
  for (const std::uint32_t index : order) {
    const FxPrim& p = prims[index];
    const bool textured = (p.texture & 1) != 0;
    const auto cache_key = std::pair{p.tpage, p.clut};
    ImageHandle page = white;
    if (textured) {
      auto it = page_cache.find(cache_key);
      if (it == page_cache.end())
        it = page_cache
                 .emplace(cache_key, psxfx_page_image(pages.fx, pages.vram.vram, pages.images,
                                                      p.tpage, p.clut))
                 .first;
      page = it->second;
    }
    // Without smoothing, both slots hold the same page. Every batch thus has two images to bind,
    // and plain neighbours on one page still compare equal.
    ImageHandle filtered = page;
    const bool smooth = textured && p.smooth == 1;
    if (smooth) {
      auto it = filtered_cache.find(cache_key);
      if (it == filtered_cache.end())
        it = filtered_cache
                 .emplace(cache_key, vramtex_page_image(pages.vram, pages.images, p.tpage, p.clut,
                                                        pages.smooth_filter))
                 .first;
      filtered = it->second;
    }

    // Flags are written into the vertices, so records that differ in depth testing or smoothing
    // flags do not need separate pipelines for it.
    std::uint32_t flags = 0;
    if (textured) flags |= FX_TEXTURED;
    if (p.depth_test != 0 || settings.depth_test_all != 0) flags |= FX_DEPTH;
    if (smooth) flags |= FX_SMOOTH;
    glm::vec2 normal_xz{0.0f};
    if (p.ground_normal) {
      const float len = glm::length(*p.ground_normal);
      // A zero, infinite or NaN length leaves the plane flag off, and so does a normal that does
      // not point upward. Since y is known to be positive and the length is 1, x and z are enough
      // to recover it: (3, 4, 0) is sent as (0.6, 0), which implies y = 0.8.
      if (std::isfinite(len) && len != 0.0f && p.ground_normal->y / len > 0.0f) {
        flags |= FX_PLANE;
        normal_xz = {p.ground_normal->x / len, p.ground_normal->z / len};
      }
    }

    SubDraw draws[2];
    std::size_t draw_count = 0;
    if (p.semi != 1) {
      draws[draw_count++] = {0, 1.0f, 0, 1.0f};
    } else {
      // Maps abr 0 to 3 onto blend modes 1 to 4, with mode 0 left for opaque. Mode 1 averages
      // through alpha 0.5. Modes 2 and 4 share one blend state, so the quarter strength of abr 3
      // has to come from the scale of 0.25.
      const std::uint8_t abr = p.abr & 3;
      const float scale = abr == 3 ? 0.25f : 1.0f;
      const float alpha = abr == 0 ? 0.5f : 1.0f;
      const auto mode = static_cast<std::uint8_t>(abr + 1);
      // A semi-transparent texture can mix opaque and translucent texels, so the record is drawn
      // twice, opaque texels first. The two draws stay next to each other, which keeps the depth
      // order with the records around them.
      if (textured) {
        draws[draw_count++] = {FX_OPAQUE_TEXELS, 1.0f, 0, 1.0f};
        draws[draw_count++] = {FX_SEMI_TEXELS, scale, mode, alpha};
      } else {
        draws[draw_count++] = {0, scale, mode, alpha};
      }
    }

    // The two triangles of a quad share the edge between corners 1 and 2. The first three entries
    // are also the lone triangle, so the same table serves both with a count of 3 or 6.
    static constexpr std::uint8_t QUAD[] = {0, 1, 2, 1, 3, 2};
    const std::uint32_t count = p.triangle != 0 ? 3 : 6;
    for (std::size_t d = 0; d < draw_count; ++d) {
      const SubDraw& sd = draws[d];
      const auto first = static_cast<std::uint32_t>(out.verts.size() / FX_VERTEX_FLOATS);
      for (std::uint32_t k = 0; k < count; ++k)
        push_vertex(out.verts, p, p.corners[QUAD[k]], flags | sd.flags, sd.scale, sd.alpha,
                    normal_xz);
      FxBatch* last = out.batches.empty() ? nullptr : &out.batches.back();
      // Only the last batch is considered for joining, which preserves the order. Records on one
      // page with modes 0, 2, 0 therefore make three batches, not two.
      if (last != nullptr && last->page == page && last->page_filtered == filtered &&
          last->mode == sd.mode && last->first_vertex + last->vertex_count == first) {
        last->vertex_count += count;
      } else {
        out.batches.push_back({page, filtered, first, count, sd.mode});
      }
    }
  }
  return out;
}

// Builds a draw list for each view that has an eye. Views without one keep empty lists, which
// psxfx_render skips.
FxGpuFrame psxfx_build_frame(std::span<const FxPrim> prims,
                             const std::array<std::optional<FxEye>, FX_VIEW_COUNT>& eyes,
                             const PsxFxSettings& settings, FxPageSource& pages) {
  FxGpuFrame frame;
  psxfx_white_image(pages.fx, pages.images);
  for (std::size_t v = 0; v < FX_VIEW_COUNT; ++v)
    if (eyes[v])
      frame.views[v] =
          psxfx_build_view(prims, static_cast<std::uint8_t>(v), *eyes[v], settings, pages);
  frame.linear_blend = settings.linear_blend;
  return frame;
}

// Once per frame, turns the submitted records into the FxGpuFrame resource that the passes copy.
// The resource is replaced only when there is something to draw or old batches to clear.
void psxfx_prepare_frame(engine::World& world) {
  std::vector<FxPrim> prims;
  // The list is taken before any of the early returns, so records from a frame that draws nothing
  // do not pile up into the next one.
  if (FxPrims* list = world.get_resource_mut<FxPrims>()) prims = std::exchange(list->prims, {});
  const FxGpuFrame* current = world.get_resource<FxGpuFrame>();
  // Tells whether the last frame left something on screen. If so, an empty list still has to
  // produce a new, empty frame, or the old effects would go on being drawn.
  const bool has_batches =
      current != nullptr && std::ranges::any_of(current->views, [](const FxViewDraws& d) {
        return !d.batches.empty();
      });
  VramTextures* vram = world.get_resource_mut<VramTextures>();
  if (vram == nullptr) {
    if (has_batches) {
      // Without VRAM textures no page can be made, so the old batches are replaced by empty lists
      // while the blend setting carries over.
      FxGpuFrame cleared;
      cleared.linear_blend = current->linear_blend;
      world.insert_resource(std::move(cleared));
    }
    return;
  }
  // Leaving the resource untouched here keeps it unchanged for extract_view, which then reuses its
  // copies.
  if (prims.empty() && !has_batches) return;

  std::array<std::optional<FxEye>, FX_VIEW_COUNT> eyes;
  world.query<const PsxFxView, const engine::GlobalTransform>().with<engine::render::Camera>().each(
      [&](engine::Entity, const PsxFxView& tag, const engine::GlobalTransform& g) {
        // The tag indexes the eye array, so values outside it are ignored. If two cameras carry
        // the same tag, the one visited last supplies the eye.
        if (tag.value >= FX_VIEW_COUNT) return;
        // The camera looks along its local -z axis, hence the negated third column. Normalizing
        // removes scale, so sort keys stay in world units and can be compared with depth_pull.
        eyes[tag.value] = FxEye{g.translation, glm::normalize(-g.linear[2])};
      });
  FxPages* fx = world.get_resource_mut<FxPages>();
  ImageStore* images = world.get_resource_mut<ImageStore>();
  if (fx == nullptr || images == nullptr) return;
  const PsxFxSettings* settings_res = world.get_resource<PsxFxSettings>();
  const PsxFxSettings settings = settings_res != nullptr ? *settings_res : PsxFxSettings{};
  const Settings* config = world.get_resource<Settings>();
  // Smooth records get the filtered page unless the settings ask for nearest. With no Settings
  // resource, filtering is on.
  FxPageSource source{*fx, *vram, *images,
                      config == nullptr || !settings_texture_nearest(*config)};
  world.insert_resource(psxfx_build_frame(prims, eyes, settings, source));
}

// ---- plugin and view tagging -----------------------------------------------------------------

namespace {

// The render world's copy of one view's lists, remade only when the frame changed.
PsxFxViewFrame extract_view(engine::World& world, PsxFxViewFrame& kept) {
  // A missing frame drops the kept copy, so the pass gets a null pointer and draws nothing.
  const FxGpuFrame* frame = world.get_resource<FxGpuFrame>();
  if (frame == nullptr) {
    kept.draws.reset();
  } else if (kept.draws == nullptr || world.resource_changed<FxGpuFrame>()) {
    // A new object is made instead of changing the old one, so a copy already handed to the render
    // side keeps its contents. Returning kept copies just the shared pointer, not the vertices.
    kept.draws = std::make_shared<const FxViewDraws>(frame->views[kept.view]);
    kept.linear_blend = frame->linear_blend;
  }
  return kept;
}

// One pass per view index, so that a pass knows its view from the hook a camera lists.
void add_psxfx_passes(engine::App& app) {
  // All the passes share this one state, so layouts and pipelines are made once. The kept frame,
  // in contrast, is made per view inside the loop, since each view has its own lists.
  auto state = std::make_shared<PsxFxRenderState>();
  PsxFxHooks hooks;
  for (std::uint8_t v = 0; v < FX_VIEW_COUNT; ++v) {
    auto kept = std::make_shared<PsxFxViewFrame>();
    kept->view = v;
    hooks.ids[v] = engine::render::add_game_pass(
        app, engine::render::GamePassWith<PsxFxViewFrame>{
                 fmt::format("psxfx {}", v),
                 [kept](engine::World& world) { return extract_view(world, *kept); },
                 [state](engine::render::PassDevice& device) { psxfx_layouts(*state, device); },
                 [state](engine::render::PassDevice& device, const PsxFxViewFrame& frame,
                         const engine::render::ViewContext& view) {
                   psxfx_render(*state, device, frame, view);
                 },
                 // What the device made for the pass goes with the renderer right after this.
                 [state](engine::render::PassDevice&) { *state = PsxFxRenderState{}; }});
  }
  // psxfx_tag_views reads these ids to attach the right pass to each camera.
  app.world().insert_resource(hooks);
}

}  // namespace

// The second-view marks are tested first, so a camera carrying both ChaseCamera and ChaseCamera2
// counts as the second one. A camera with no mark gets no effects.
std::optional<std::uint8_t> psxfx_view_index(const FxCameraMarks& m) {
  if (m.chase2) return FX_VIEW_CHASE2;
  if (m.far2) return FX_VIEW_FAR2;
  if (m.chase) return FX_VIEW_CHASE;
  if (m.far) return FX_VIEW_FAR;
  if (m.hud) return FX_VIEW_HUD;
  return std::nullopt;
}

// Gives each marked camera its view index and pass hook. The query leaves out cameras that already
// have the tag, so a hook is not added again on later frames.
void psxfx_tag_views(engine::World& world) {
  // Tags are collected first and inserted after the query, because adding a component changes the
  // set of entities being walked.
  std::vector<std::pair<engine::Entity, std::uint8_t>> tags;
  world.query<const engine::render::Camera>().without<PsxFxView>().each(
      [&](engine::Entity e, const engine::render::Camera&) {
        const FxCameraMarks marks{world.has<ChaseCamera>(e), world.has<ChaseCamera2>(e),
                                  world.has<FarCamera>(e), world.has<FarCamera2>(e),
                                  world.has<HudCamera>(e)};
        if (auto v = psxfx_view_index(marks)) tags.emplace_back(e, *v);
      });
  const PsxFxHooks* hooks = world.get_resource<PsxFxHooks>();
  for (const auto& [e, v] : tags) {
    world.insert(e, PsxFxView{v});
    // The hooks exist only when the passes were registered. Without them cameras are still tagged,
    // and the draw lists are still built.
    if (hooks != nullptr)
      world.get_mut<engine::render::Camera>(e)->view_hooks.push_back(hooks->ids[v]);
  }
}

PsxFxSettings psxfx_settings(const Settings& settings) {
  PsxFxSettings out;
  const auto depth = settings_str(settings, "fx_depth_test");
  // Depth testing for all records is the default; only a present setting that parses as false
  // turns it off.
  out.depth_test_all = depth && settings_parse_bool(*depth) == false ? 0 : 1;
  out.linear_blend = settings_str(settings, "fx_blend") == "linear" ? 1 : 0;
  return out;
}

// Puts in an empty record list and an empty page cache, so page handles from an earlier run are
// not carried over.
void psxfx_setup(engine::World& world) {
  world.insert_resource(FxPrims{});
  world.insert_resource(FxPages{});
}

// Wires the pass into the app: tagging in UPDATE, then collecting and preparing in POST_UPDATE.
// The setup function is handed to the boot service.
void psxfx_plugin(engine::App& app) {
  boot_register(app, psxfx_setup);
  engine::World& world = app.world();
  const Settings* config = world.get_resource<Settings>();
  world.insert_resource(psxfx_settings(config != nullptr ? *config : settings_get()));
  world.init_resource<FxGpuFrame>();
  app.add_system(engine::schedules::UPDATE, "psxfx_tag_views", psxfx_tag_views);
  // Collecting reads the global transform and the inherited visibility, so it has to wait for both
  // propagations; otherwise attached effects would trail their entity by a frame.
  app.add_system(engine::schedules::POST_UPDATE, "psxfx_collect_semi", psxfx_collect_semi)
      .after(engine::sets::TRANSFORM_PROPAGATE)
      .after(engine::sets::VISIBILITY_PROPAGATE);
  app.add_system(engine::schedules::POST_UPDATE, "psxfx_prepare_frame", psxfx_prepare_frame)
      .after("psxfx_collect_semi");
  // This is checked once, when the plugin is added, so the renderer's ViewHooks resource must
  // already be in the world by then.
  if (world.has_resource<engine::render::ViewHooks>()) add_psxfx_passes(app);
}

// ---- rendering ---------------------------------------------------------------------------------

namespace {

namespace render = engine::render;

constexpr std::uint32_t FX_VERTEX_BYTES = FX_VERTEX_FLOATS * sizeof(float);
// An occluder whose surface normal leans less than about 53 degrees from vertical is ground.
constexpr float GROUND_THRESHOLD = 0.6f;

VkDescriptorSetLayoutBinding binding(std::uint32_t index, VkDescriptorType type,
                                     VkShaderStageFlags stages) {
  return {index, type, 1, stages, nullptr};
}

// Pass exactly one of image and buffer: the descriptor type follows from whether image is null.
// The pointed-to info is read during the call, so callers can pass a local.
void write_binding(VkDevice device, VkDescriptorSet set, std::uint32_t index,
                   const VkDescriptorImageInfo* image, const VkDescriptorBufferInfo* buffer) {
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = index;
  w.descriptorCount = 1;
  w.descriptorType = image != nullptr ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                      : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  w.pImageInfo = image;
  w.pBufferInfo = buffer;
  vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
}

void write_image(VkDevice device, VkDescriptorSet set, std::uint32_t index, VkSampler sampler,
                 VkImageView view, VkImageLayout layout) {
  const VkDescriptorImageInfo info{sampler, view, layout};
  write_binding(device, set, index, &info, nullptr);
}

void write_uniform(VkDevice device, VkDescriptorSet set, const render::FrameSlice& slice) {
  const VkDescriptorBufferInfo info{slice.buffer, slice.offset, slice.size};
  write_binding(device, set, 0, nullptr, &info);
}

// Everything written before is visible to everything after; a fresh image leaves its undefined
// layout for the general one the pass keeps it in.
void barrier(VkCommandBuffer cmd, VkImage fresh_image = VK_NULL_HANDLE) {
  // Covers all stages and all memory writes, so one helper serves the scene, copy, effects and
  // composite steps alike.
  VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  m.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  m.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  // Coming from the undefined layout discards the image's contents, so an image is passed in only
  // when it is newly made.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = fresh_image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &m;
  // The image barrier is filled in either way, but with no fresh image its count is 0 and Vulkan
  // ignores it.
  dep.imageMemoryBarrierCount = fresh_image != VK_NULL_HANDLE ? 1 : 0;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

void begin_rendering(VkCommandBuffer cmd, VkImageView target, VkExtent2D extent) {
  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = target;
  color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // Existing pixels are loaded, not cleared: the effects blend over the copied scene, and pixels
  // that a draw leaves alone keep their colour.
  color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, extent};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color;
  vkCmdBeginRendering(cmd, &info);
  vkCmdSetScissor(cmd, 0, 1, &info.renderArea);
}

// Vulkan requires a viewport width above zero, so an empty viewport becomes 1 by 1.
render::Viewport sized(render::Viewport vp) {
  vp.width = std::max(vp.width, 1u);
  vp.height = std::max(vp.height, 1u);
  return vp;
}

// Pipelines are built on first use and kept by key. psxfx_render holds pointers to several results
// at once, so the cache must be a container whose elements stay put when more are added.
const render::PassPipeline& effects_pipeline(PsxFxRenderState& state, render::PassDevice& device,
                                             const PsxFxPipelineKey& key) {
  auto it = state.cache.effects.find(key);
  if (it != state.cache.effects.end()) return it->second;
  // An sRGB target encodes on write, so the shader variant for it has to output linear values.
  const bool linear_out =
      key.working == VK_FORMAT_R8G8B8A8_SRGB || key.working == VK_FORMAT_B8G8R8A8_SRGB;
  const PsxFxShaders shaders = psxfx_shaders(key.msaa_depth, linear_out, false);
  render::PassPipelineDesc desc;
  desc.label = "psxfx";
  desc.vertex_spirv = shaders.vs;
  desc.fragment_spirv = shaders.fs;
  desc.set_layouts = {key.msaa_depth ? state.layouts->view_ms : state.layouts->view,
                      state.layouts->page};
  desc.vertex_stride = FX_VERTEX_BYTES;
  desc.vertex_attributes.assign(5, VK_FORMAT_R32G32B32A32_SFLOAT);
  desc.blend = psxfx_blend_state(key.mode);
  desc.color_format = key.working;
  return state.cache.effects.emplace(key, device.pipeline(desc)).first->second;
}

// Built without a vertex layout because the composite draws three vertices with no buffer. The key
// holds the target format and the blend setting, which picks the shader variant.
const render::PassPipeline& composite_pipeline(PsxFxRenderState& state, render::PassDevice& device,
                                               const PsxFxCompKey& key) {
  auto it = state.cache.composites.find(key);
  if (it != state.cache.composites.end()) return it->second;
  const PsxFxShaders shaders = psxfx_shaders(false, false, key.linear_blend != 0);
  render::PassPipelineDesc desc;
  desc.label = "psxfx_comp";
  desc.vertex_spirv = shaders.comp_vs;
  desc.fragment_spirv = shaders.comp_fs;
  desc.set_layouts = {state.layouts->comp};
  desc.color_format = key.target;
  return state.cache.composites.emplace(key, device.pipeline(desc)).first->second;
}

using PagePairKey = std::array<std::uint32_t, 4>;

// Includes the generations, so a handle whose id was reused for another image does not match the
// old descriptor set.
PagePairKey page_pair_key(const ImageHandle& page, const ImageHandle& filtered) {
  return {page.id(), page.generation(), filtered.id(), filtered.generation()};
}

}  // namespace

// Collects the matrices, viewport and thresholds the effects shaders read. The inverse matrix
// allows going back from clip space, for instance from a stored depth to a world position.
FxViewUniform psxfx_view_uniform(const glm::mat4& clip_from_world, const glm::mat4& projection,
                                 const engine::render::Viewport& viewport) {
  const render::Viewport vp = sized(viewport);
  FxViewUniform u;
  u.clip_from_world = clip_from_world;
  u.world_from_clip = glm::inverse(clip_from_world);
  u.viewport = {static_cast<float>(vp.x), static_cast<float>(vp.y), static_cast<float>(vp.width),
                static_cast<float>(vp.height)};
  // In a glm projection, element [3][3] is 1 for an orthographic matrix and 0 for a perspective
  // one, so the last value tells the two apart.
  u.params = {GROUND_THRESHOLD, 1.0f, projection[3][2], projection[3][3] == 1.0f ? 1.0f : 0.0f};
  return u;
}

// Picks the format of the working copy. The UNORM twin of an sRGB target makes blending work on
// the encoded values, while the sRGB format blends in linear light. A target outside these two
// yields nothing, and psxfx_render then skips the view.
std::optional<VkFormat> psxfx_working_format(VkFormat target, bool linear_blend) {
  switch (target) {
    case VK_FORMAT_R8G8B8A8_SRGB:
      return linear_blend ? target : VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_B8G8R8A8_SRGB:
      return linear_blend ? target : VK_FORMAT_B8G8R8A8_UNORM;
    default:
      return std::nullopt;
  }
}

// With 0.6 behind and a source of 0.2, mode 1 at alpha 0.5 gives 0.4, modes 2 and 4 give 0.8, and
// mode 3 gives 0.6 - 0.2 = 0.4. Any other mode replaces the colour.
engine::render::BlendState psxfx_blend_state(std::uint8_t mode) {
  render::BlendState b;
  switch (mode) {
    case 1:
      b = render::BlendState::color(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                    VK_BLEND_OP_ADD);
      break;
    case 2:
    case 4:
      b = render::BlendState::color(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD);
      break;
    case 3:
      // Reverse subtract takes the source away from what is already there; a plain subtract would
      // do the opposite.
      b = render::BlendState::color(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                                    VK_BLEND_OP_REVERSE_SUBTRACT);
      break;
    default:
      b = render::BlendState::color(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
      break;
  }
  // Alpha 0 marks the pixels the pass wrote, for the composite's snap to the 15-bit lattice.
  return b.with_alpha(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
}

void psxfx_layouts(PsxFxRenderState& state, engine::render::PassDevice& device) {
  // Each view's pass calls this with the shared state, so the calls after the first return at
  // once. Teardown resets the state, which lets a new renderer build the layouts again.
  if (state.layouts) return;
  constexpr VkShaderStageFlags BOTH = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  constexpr VkShaderStageFlags FRAG = VK_SHADER_STAGE_FRAGMENT_BIT;
  constexpr VkDescriptorType IMAGE = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  const VkDescriptorSetLayoutBinding view[] = {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, BOTH),
                                               binding(1, IMAGE, BOTH)};
  const VkDescriptorSetLayoutBinding page[] = {binding(0, IMAGE, FRAG), binding(1, IMAGE, FRAG)};
  const VkDescriptorSetLayoutBinding comp[] = {binding(0, IMAGE, FRAG)};
  PsxFxLayouts l;
  l.view = device.set_layout("psxfx_view", view);
  // The same bindings: the shader variant decides that the depth image is multisampled.
  l.view_ms = device.set_layout("psxfx_view_ms", view);
  l.page = device.set_layout("psxfx_page", page);
  l.comp = device.set_layout("psxfx_comp", comp);
  l.texel_sampler = device.sampler("psxfx_texel", render::Filter::Nearest);
  state.layouts = l;
}

// Copies the view's colour into a working image, draws the batches there with their blend modes,
// then draws the result back onto the view. The working image allows a blend format other than the
// view's and gives the composite something to sample.
void psxfx_render(PsxFxRenderState& state, engine::render::PassDevice& device,
                  const PsxFxViewFrame& frame, const engine::render::ViewContext& view) {
  if (!state.layouts || frame.draws == nullptr || frame.draws->batches.empty()) return;
  if (view.extent.width == 0 || view.extent.height == 0) return;
  const std::optional<VkFormat> working =
      psxfx_working_format(view.color_format, frame.linear_blend != 0);
  if (!working) return;
  const PsxFxLayouts& layouts = *state.layouts;
  const FxViewDraws& draws = *frame.draws;
  const bool msaa = view.depth_samples != VK_SAMPLE_COUNT_1_BIT;
  std::array<const render::PassPipeline*, 5> pipelines{};
  // All five are fetched up front so that a batch's mode can index them directly, and so that
  // pipelines[0] can lend its layout for the first bind.
  for (std::uint8_t mode = 0; mode < 5; ++mode)
    pipelines[mode] = &effects_pipeline(state, device, {msaa, mode, *working});
  const render::PassPipeline& composite =
      composite_pipeline(state, device, {view.color_format, frame.linear_blend});

  // One working copy per view index, kept across frames (the renderer keeps it by label).
  const render::PassImage copy =
      device.image(fmt::format("psxfx_frame {}", frame.view), view.extent, *working,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);

  const FxViewUniform uniform = psxfx_view_uniform(view.view_proj, view.projection, view.viewport);
  const render::FrameSlice uniform_slice = device.frame_value(uniform);
  const render::FrameSlice vertices = device.frame_data(
      {reinterpret_cast<const std::uint8_t*>(draws.verts.data()), draws.verts.size() * 4});
  const VkDescriptorSet view_set = device.frame_set(msaa ? layouts.view_ms : layouts.view);
  write_uniform(device.device(), view_set, uniform_slice);
  // The depth image is bound as a texture because the shaders do the depth test themselves;
  // begin_rendering attaches colour only.
  write_image(device.device(), view_set, 1, layouts.texel_sampler, view.depth_view,
              VK_IMAGE_LAYOUT_GENERAL);

  // Page sets before any rendering begins: a page new to the GPU is uploaded here.
  std::map<PagePairKey, VkDescriptorSet> page_sets;
  // A null set marks a batch to be skipped in the draw loop.
  std::vector<VkDescriptorSet> batch_sets(draws.batches.size(), VK_NULL_HANDLE);
  for (std::size_t i = 0; i < draws.batches.size(); ++i) {
    const FxBatch& b = draws.batches[i];
    if (!b.page || !b.page_filtered) continue;
    const PagePairKey key = page_pair_key(*b.page, *b.page_filtered);
    auto it = page_sets.find(key);
    if (it == page_sets.end()) {
      const std::optional<render::StoreImage> page = device.store_image(*b.page);
      const std::optional<render::StoreImage> filtered = device.store_image(*b.page_filtered);
      VkDescriptorSet set = VK_NULL_HANDLE;
      // If either image is unavailable, the null set is remembered too, so other batches with the
      // same pair do not ask the store again.
      if (page && filtered) {
        set = device.frame_set(layouts.page);
        write_image(device.device(), set, 0, page->sampler, page->view, page->layout);
        write_image(device.device(), set, 1, filtered->sampler, filtered->view, filtered->layout);
      }
      it = page_sets.emplace(key, set).first;
    }
    batch_sets[i] = it->second;
  }

  const VkCommandBuffer cmd = view.cmd;
  // Makes the scene's earlier colour writes visible to the copy, and moves a newly made working
  // image out of its undefined layout.
  barrier(cmd, copy.fresh ? copy.image : VK_NULL_HANDLE);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = region.srcSubresource;
  region.extent = {view.extent.width, view.extent.height, 1};
  // An image copy moves raw bits, so sRGB pixels land in a UNORM copy still encoded. A blit would
  // convert them and change the colours.
  vkCmdCopyImage(cmd, view.color, VK_IMAGE_LAYOUT_GENERAL, copy.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                 &region);
  barrier(cmd);

  begin_rendering(cmd, copy.view, view.extent);
  const render::Viewport vp = sized(view.viewport);
  // Negative height: clip-space +y is up, as in the renderer's own passes.
  const VkViewport viewport{static_cast<float>(vp.x),
                            static_cast<float>(vp.y + vp.height),
                            static_cast<float>(vp.width),
                            -static_cast<float>(vp.height),
                            0,
                            1};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &vertices.offset);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[0]->layout, 0, 1,
                          &view_set, 0, nullptr);
  // The five pipelines' layouts are defined alike (compatible): bound sets stay bound across them.
  const render::PassPipeline* bound = nullptr;
  VkDescriptorSet bound_set = VK_NULL_HANDLE;
  for (std::size_t i = 0; i < draws.batches.size(); ++i) {
    const FxBatch& b = draws.batches[i];
    // The mode check guards the pipeline table, which has entries for 0 to 4.
    if (batch_sets[i] == VK_NULL_HANDLE || b.mode >= pipelines.size()) continue;
    if (bound != pipelines[b.mode]) {
      bound = pipelines[b.mode];
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bound->pipeline);
    }
    // Set 1 is bound again only when the pages change. The pipeline has been bound by this point,
    // so its layout can be used.
    if (bound_set != batch_sets[i]) {
      bound_set = batch_sets[i];
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bound->layout, 1, 1, &bound_set,
                              0, nullptr);
    }
    vkCmdDraw(cmd, b.vertex_count, 1, b.first_vertex, 0);
  }
  vkCmdEndRendering(cmd);
  // The effects must be fully written before the composite samples the working image.
  barrier(cmd);

  const VkDescriptorSet comp_set = device.frame_set(layouts.comp);
  write_image(device.device(), comp_set, 0, layouts.texel_sampler, copy.view,
              VK_IMAGE_LAYOUT_GENERAL);
  begin_rendering(cmd, view.color_view, view.extent);
  // Covers the whole target rather than the view's own viewport, because the working copy holds
  // the whole image and has to line up with it pixel for pixel.
  const VkViewport whole{
      0, 0, static_cast<float>(view.extent.width), static_cast<float>(view.extent.height), 0, 1};
  vkCmdSetViewport(cmd, 0, 1, &whole);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, composite.pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, composite.layout, 0, 1, &comp_set,
                          0, nullptr);
  // No vertex buffer is read here: the vertex shader makes the triangle from the vertex index
  // alone.
  vkCmdDraw(cmd, 3, 1, 0, 0);
  vkCmdEndRendering(cmd);
}

// ---- shaders -----------------------------------------------------------------------------------

PsxFxShaders psxfx_shaders(bool msaa_depth, bool linear_out, bool linear_src) {
  // The first two flags choose the effects fragment shader and linear_src chooses the composite's.
  // Each caller uses just one of the pairs, so it passes false for the flags that do not concern
  // it.
  PsxFxShaders out;
  out.vs = shaders::psxfx_glsl_stage_vs();
  if (msaa_depth)
    out.fs = linear_out ? shaders::psxfx_glsl_msaa_depth_linear_out()
                        : shaders::psxfx_glsl_msaa_depth();
  else
    out.fs = linear_out ? shaders::psxfx_glsl_linear_out() : shaders::psxfx_glsl();
  out.comp_vs = shaders::psxfx_comp_glsl_stage_vs();
  out.comp_fs = linear_src ? shaders::psxfx_comp_glsl_linear_src() : shaders::psxfx_comp_glsl();
  return out;
}

}  // namespace gw::game
