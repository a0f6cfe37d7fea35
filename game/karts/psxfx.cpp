// game/karts/psxfx.cpp: conversion and refresh of the effects pass's texture pages.
#include "karts/psxfx.hpp"

#include <utility>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"

namespace gw::game {

namespace {

// Fixes the colour rule to psxfx_rgba for both the first conversion and later refreshes, so a
// patched area can't differ in colour or alpha from the rest of its page.
void convert_rect(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                  const TexelRect& r, std::span<std::uint8_t> page) {
  vram_convert_rect(vram, tpage, clut, r, page, psxfx_rgba);
}

// The texels must hold side x side x 4 bytes: 4 for the white page, 262,144 for a full one. The
// single mip level is what the refresh later checks for before it patches an image.
engine::render::Image fx_image(std::uint32_t side, std::vector<std::uint8_t> texels) {
  engine::render::Image image;
  image.width = side;
  image.height = side;
  image.format = engine::render::ImageFormat::Rgba8Unorm;
  image.filter = engine::render::Filter::Nearest;
  image.mips.push_back(std::move(texels));
  return image;
}

// An exact comparison; a transform that is off by a rounding error just takes the full path
// through the matrix.
bool is_identity(const engine::GlobalTransform& g) {
  return g.linear == glm::mat3(1.0f) && g.translation == glm::vec3(0.0f);
}

}  // namespace

// An entity without a mask counts as 3, drawn in both views. Bits above the lowest two are
// ignored, so 6 reads as 2.
std::uint8_t eye_mode(const EyeMask* mask) {
  return mask == nullptr ? std::uint8_t{3} : static_cast<std::uint8_t>(mask->value & 3);
}

// A far primitive stays far in the second view; every other view value turns into the second chase
// view.
void fx_to_second_view(FxPrim& prim) {
  prim.exclusive = 1;
  prim.view = prim.view == FX_VIEW_FAR ? FX_VIEW_FAR2 : FX_VIEW_CHASE2;
}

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
          // The copy is changed in place, leaving the entity's own list in local coordinates for
          // the next frame.
          FxPrim& p = out->prims.emplace_back(source);
          if (!identity) {
            for (FxCorner& c : p.corners) {
              const glm::vec3 w = g.transform_point({c.x, c.y, c.z});
              c.x = w.x;
              c.y = w.y;
              c.z = w.z;
            }
            // The centre has to move along with the corners, or it would stay behind in the
            // entity's local space.
            p.centre = g.transform_point(p.centre);
          }
          // Mode 3 leaves the primitive's view settings alone, 2 moves it to the second view, and
          // 1 keeps its view but makes it exclusive to it.
          if (mode == 2) {
            fx_to_second_view(p);
          } else if (mode != 3) {
            p.exclusive = 1;
          }
        }
      });
}

// The words 0x0F, 0x2F and 0x4F differ only in blend mode and all give 0x0F, so they share one
// converted image.
FxPageKey psxfx_page_key(std::uint16_t tpage, std::uint16_t clut) {
  return {static_cast<std::uint16_t>(tpage & ~0x60u), clut};
}

std::array<std::uint8_t, 4> psxfx_rgba(std::uint16_t colour) {
  // Tests the whole word, so 0x8000, black with the STP bit set, goes on to the next line and gets
  // alpha 128.
  if (colour == 0) return {0, 0, 0, 0};
  return {channel5(colour), channel5(colour >> 5), channel5(colour >> 10),
          static_cast<std::uint8_t>((colour & 0x8000u) != 0 ? 128 : 255)};
}

std::vector<std::uint8_t> psxfx_convert_page(std::span<const std::uint16_t> vram,
                                             std::uint16_t tpage, std::uint16_t clut) {
  std::vector<std::uint8_t> page(PAGE_BYTES);
  convert_rect(vram, tpage, clut, {0, PAGE_SIDE, 0, PAGE_SIDE}, page);
  return page;
}

ImageHandle psxfx_page_image(FxPages& fx, std::span<const std::uint16_t> vram, ImageStore& images,
                             std::uint16_t tpage, std::uint16_t clut) {
  const FxPageKey key = psxfx_page_key(tpage, clut);
  if (auto it = fx.pages.find(key); it != fx.pages.end()) return it->second;
  // Converts from the key's words, so the image doesn't depend on which blend mode asked first.
  const ImageHandle handle =
      images.add(fx_image(PAGE_SIDE, psxfx_convert_page(vram, key.tpage, key.clut)));
  fx.pages.emplace(key, handle);
  return handle;
}

ImageHandle psxfx_white_image(FxPages& fx, ImageStore& images) {
  if (!fx.white) fx.white = images.add(fx_image(1, {255, 255, 255, 255}));
  return *fx.white;
}

// Reads `vram` as it is now, so the write must already be in it when this is called.
void psxfx_refresh_pages(FxPageMap& pages, std::span<const std::uint16_t> vram, ImageStore& images,
                         std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  for (const auto& [key, handle] : pages) {
    const auto rects = vram_write_page_rects(key.tpage, x, y, w, h);
    if (rects.empty()) continue;
    const auto* image = images.get(handle);
    // The conversion writes into a full-size page buffer, so an image of another shape is passed
    // over.
    if (image == nullptr || image->mips.size() != 1 || image->mips[0].size() != PAGE_BYTES)
      continue;
    // Asked for only once a rectangle and a fitting image are certain, so untouched pages aren't
    // marked as changed.
    auto& texels = images.get_mut(handle)->mips[0];
    for (const TexelRect& r : rects) convert_rect(vram, key.tpage, key.clut, r, texels);
  }
}

}  // namespace gw::game
