// game/scene/psxmesh.cpp: polygon conversions from the game's model records, and page meshes.
#include "scene/psxmesh.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/kartmodel.hpp"
#include "scene/matcache.hpp"

namespace gw::game {

namespace {

// Stored corner k of a polygon with `n` source corners takes source corner order[k].
std::span<const std::uint8_t> corner_order(std::size_t n) {
  // The array is static because the returned span only points at it; a local array would be gone
  // when the caller reads the span.
  static constexpr std::array<std::uint8_t, 3> TRIANGLE = {0, 1, 2};
  if (n == 4) return PSX_QUAD_ORDER;
  // A polygon with 0, 1 or 2 corners gives an equally short span, and one with five or more is cut
  // to its first three corners, so callers can index the source list with every value they get.
  return std::span<const std::uint8_t>(TRIANGLE).first(std::min<std::size_t>(n, 3));
}

// The sum is formed in 32 bits and cut to its low 16, so it wraps: 0xFFFF + 1 gives 0.
std::uint16_t add16(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(a + b); }

// The palette of a 64 x 64-texel cell of the page: the page's 16 palettes lie side by side,
// 16 halfwords apart, from the base on.
std::uint16_t cell_clut(std::uint16_t base, const PsxUv& uv) {
  // Each texel coordinate is a byte, so its shift gives a cell number 0 to 3 and the sum stays
  // within 0 to 15. Texel (130, 70) lies in column 2 of row 1 and takes base + 6.
  return add16(base, (uv[0] >> 6) + 4u * (uv[1] >> 6));
}

// The span must hold at least four bytes. The bytes are joined as unsigned values so that a high
// top byte can be shifted into the sign bit without signed overflow; FF FF FF FF comes out as -1.
std::int32_t le_i32(std::span<const std::uint8_t> b) {
  return static_cast<std::int32_t>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                                   (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24));
}

// Adding through unsigned makes an overflow wrap, where a plain signed addition would be
// undefined: 2147483647 + 1 gives -2147483648.
std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

struct ColourTables {
  std::array<float, 256> textured{};
  std::array<float, 256> untextured{};
};

const ColourTables& colour_tables() {
  // The tables are filled once, on the first call, and later calls only read them.
  static const ColourTables tables = [] {
    ColourTables t;
    // Dividing by the decoded 0.5 makes byte 128 exactly 1.0. Brighter bytes go above 1 and
    // brighten the texture: 255 gives about 4.6.
    const double half = srgb_decode(0.5);
    for (std::uint32_t c = 0; c < 256; ++c) {
      t.textured[c] = static_cast<float>(srgb_decode(std::min(c / 256.0, 1.0)) / half);
      t.untextured[c] = srgb_byte_linear(static_cast<std::uint8_t>(c));
    }
    return t;
  }();
  return tables;
}

// A group key as one number for hashing: bit 32 = textured.
std::uint64_t key_code(const PageKey& key) {
  // The untextured key is 0. Without bit 32 a texture with page word 0 and palette word 0 would
  // fall into the same group.
  if (!key) return 0;
  return (std::uint64_t{1} << 32) | (std::uint64_t{key->tpage} << 16) | key->clut;
}

}  // namespace

// ---- polygon conversions ---------------------------------------------------------------------

PsxPoly mdl_poly_to_psx(const assets::MdlPoly& poly, const MaterialEntry& entry, std::uint8_t tag,
                        const PsxPos& offset) {
  PsxPoly out;
  // k is the source corner, and the three lists are filled in the same pass, so entry i of each
  // belongs to the same stored corner.
  for (const std::uint8_t k : corner_order(poly.vertices.size())) {
    const assets::MdlVertex& v = poly.vertices[k];
    out.positions.push_back({add32(v.x, offset[0]), add32(v.y, offset[1]), add32(v.z, offset[2])});
    out.uvs.push_back({v.u, v.v});
    // The test is on the source corner. A quad with only three colours gets neutral for source
    // corner 3, which is stored third.
    out.colours.push_back(k < poly.colours.size()
                              ? PsxRgb{poly.colours[k][0], poly.colours[k][1], poly.colours[k][2]}
                              : PSX_NEUTRAL);
  }
  // A clear bit 0 in the entry leaves `texture` empty, which later code reads as untextured. The
  // check for corners guards the access to the first one.
  if ((entry.flags & 1u) != 0 && !poly.vertices.empty()) {
    const PsxUv first{poly.vertices[0].u, poly.vertices[0].v};
    // Tag bits 5 and 6 are added at the blend-mode position of the page word. One palette serves
    // the whole polygon, picked by the cell of source corner 0: a first texel of (70, 10) selects
    // clut_base + 1.
    out.texture =
        PsxTexture{add16(entry.page_base, tag & 0x60u), cell_clut(entry.clut_base, first)};
  }
  out.semi = (poly.command & 2u) != 0;
  out.cull = !assets::mdl_part_last_flag(poly);
  // The same two tag bits as a number: tag 0x45 gives mode 2, while its low five bits select
  // material entry 5 in mdl_parts_to_polys.
  out.abr = static_cast<std::uint8_t>((tag >> 5) & 3u);
  return out;
}

std::vector<PsxPoly> mdl_part_psx_polys(std::span<const assets::MdlPoly> polys,
                                        const MaterialEntry& entry, std::uint8_t tag) {
  std::vector<PsxPoly> out;
  out.reserve(polys.size());
  // With a zero offset the polygons stay in the part's own coordinates, unlike in
  // mdl_parts_to_polys, which adds each part's position.
  for (const auto& p : polys) out.push_back(mdl_poly_to_psx(p, entry, tag, {0, 0, 0}));
  return out;
}

PsxPos mdl_part_position(const assets::MdlPart& part) {
  // x and y lie in the eight bytes of f4, four each, while z is a field of its own that is
  // reinterpreted as signed.
  const auto& f4 = part.header.f4;
  return {le_i32(std::span(f4).first<4>()), le_i32(std::span(f4).last<4>()),
          static_cast<std::int32_t>(part.header.f12)};
}

std::vector<PsxPoly> mdl_parts_to_polys(std::span<const assets::MdlPart> parts,
                                        std::span<const MaterialEntry, 32> table) {
  std::vector<PsxPoly> out;
  for (const auto& part : parts) {
    const auto* list = std::get_if<assets::MdlPolyList>(&part.payload);
    // Parts with another kind of payload have no polygons and are skipped.
    if (list == nullptr) continue;
    // A part without a tag is handled as tag 0: entry 0 and blend mode 0. The mask on the next
    // line keeps any tag inside the 32 entries.
    const std::uint8_t tag = assets::mdl_part_tag(part).value_or(0);
    const MaterialEntry& entry = table[tag & 0x1Fu];
    const PsxPos offset = mdl_part_position(part);
    for (const auto& p : list->polys) out.push_back(mdl_poly_to_psx(p, entry, tag, offset));
  }
  return out;
}

std::vector<PsxPoly> dat_quads_to_polys(std::span<const assets::BannerQuad> quads,
                                        std::uint16_t tpage, std::uint16_t clut) {
  std::vector<PsxPoly> out;
  out.reserve(quads.size());
  for (const auto& q : quads) {
    PsxPoly p;
    // Position, texel and shade are all read through the same source corner, so they stay together
    // when corners 2 and 3 change places.
    for (const std::uint8_t k : PSX_QUAD_ORDER) {
      p.positions.push_back({q.corners[k].x, q.corners[k].y, q.corners[k].z});
      p.uvs.push_back({q.uv[k][0], q.uv[k][1]});
      // Each corner has a single shade, repeated in the three channels as a grey. `semi` stays
      // false, so these quads go into the page meshes.
      p.colours.push_back({q.shades[k], q.shades[k], q.shades[k]});
    }
    p.texture = PsxTexture{tpage, clut};
    out.push_back(p);
  }
  return out;
}

PsxPoly dat_face_to_psx(const DatFace& face, std::span<const DatTexEntry, 32> table) {
  const std::uint16_t f = face.flags;
  PsxPoly out;
  // Bit 0 of the flags picks three corners, and the fourth slot of the face's arrays is then never
  // read. As an example, flags 0x0523 mean a two-sided triangle with texture entry 5,
  // semi-transparent in mode 1.
  for (const std::uint8_t k : corner_order((f & 1u) != 0 ? 3 : 4)) {
    out.positions.push_back(face.positions[k]);
    out.uvs.push_back(face.uvs[k]);
    const std::uint16_t c = face.colours[k];
    // Each 5-bit channel is multiplied by 8, so 16 becomes the neutral 128 and the largest value,
    // 31, becomes 248 and not 255.
    out.colours.push_back({static_cast<std::uint8_t>(((c >> 10) & 31u) * 8u),
                           static_cast<std::uint8_t>(((c >> 5) & 31u) * 8u),
                           static_cast<std::uint8_t>((c & 31u) * 8u)});
  }
  if ((f & 0x10u) == 0) {
    // The mask keeps the index within the table. An entry with bit 0 of `present` clear leaves the
    // face untextured, just as flag bit 4 does.
    const DatTexEntry& e = table[(f >> 8) & 0x1Fu];
    if ((e.present & 1u) != 0)
      out.texture =
          PsxTexture{add16(e.page_base, f & 0x60u),
                     e.fixed_clut != 0 ? e.clut_base : cell_clut(e.clut_base, face.uvs[0])};
  }
  // A face is opaque when bits 5 and 6 are both set, or when bit 3 is set without bit 4; every
  // other combination is semi-transparent.
  out.semi = (f & 0x60u) != 0x60u && (f & 0x18u) != 0x08u;
  out.cull = (f & 2u) == 0;
  out.abr = static_cast<std::uint8_t>((f >> 5) & 3u);
  return out;
}

// ---- page meshes -----------------------------------------------------------------------------

std::array<float, 3> psx_position(const PsxPos& p) {
  constexpr float SCALE = 1.0f / 4096.0f;
  const auto shifted = [](std::int32_t v) {
    // The shift is done on the unsigned value, so coordinates of 2^26 or more wrap through 32 bits
    // and do not overflow as signed numbers.
    return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 5));
  };
  // Negating two axes is a half turn about x, not a mirroring, so the winding of the triangles is
  // kept. The point (128, 256, 0) becomes (1, -2, 0).
  return {shifted(p[0]) * SCALE, -(shifted(p[1]) * SCALE), -(shifted(p[2]) * SCALE)};
}

float psx_colour_channel(std::uint8_t c, bool textured) {
  const ColourTables& t = colour_tables();
  return textured ? t.textured[c] : t.untextured[c];
}

std::vector<PageGroupMesh> psxmesh_group_meshes(std::span<const PsxPoly> polys) {
  std::vector<PageGroupMesh> groups;
  // Holds positions in `groups` and not pointers, because the vector may move its elements as it
  // grows.
  std::unordered_map<std::uint64_t, std::size_t> index;
  for (const PsxPoly& p : polys) {
    // psxmesh_semi_prims handles the semi-transparent polygons, so each polygon is drawn by just
    // one of the two.
    if (p.semi) continue;
    // The current size is the place a new group will take. For a known key it is ignored and `it`
    // leads to the existing group.
    auto [it, fresh] = index.try_emplace(key_code(p.texture), groups.size());
    if (fresh) groups.push_back({p.texture, {}});
    engine::render::Mesh& m = groups[it->second].mesh;
    // Corners are never shared between polygons; `base` counts those already in the group and
    // shifts this polygon's indices past them.
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    const bool textured = p.texture.has_value();
    for (std::size_t k = 0; k < p.positions.size(); ++k) {
      const auto pos = psx_position(p.positions[k]);
      m.positions.emplace_back(pos[0], pos[1], pos[2]);
      const PsxUv uv = k < p.uvs.size() ? p.uvs[k] : PsxUv{0, 0};
      // The half texel puts the coordinate at the texel's centre, so nearest sampling cannot slip
      // to a neighbour: texel 0 gives 0.5 / 256.
      m.uvs.emplace_back((uv[0] + 0.5f) / 256.0f, (uv[1] + 0.5f) / 256.0f);
      const PsxRgb c = k < p.colours.size() ? p.colours[k] : PSX_NEUTRAL;
      m.colors.emplace_back(psx_colour_channel(c[0], textured), psx_colour_channel(c[1], textured),
                            psx_colour_channel(c[2], textured), 1.0f);
    }
    // At least three corners are a precondition here; the first triangle is added without looking
    // at the count.
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    if (p.positions.size() == 4) m.indices.insert(m.indices.end(), {base + 1, base + 3, base + 2});
  }
  // Groups were made in order of first appearance. After the sort `index` no longer matches them,
  // so it must stay the last step.
  std::sort(groups.begin(), groups.end(),
            [](const PageGroupMesh& a, const PageGroupMesh& b) { return a.key < b.key; });
  return groups;
}

engine::render::Material psxmesh_page_material(const PageKey& key, bool smooth, float depth_bias,
                                               VramTextures& textures, ImageStore& images) {
  engine::render::Material m;
  m.base_color = {1, 1, 1, 1};
  m.unlit = true;
  m.double_sided = true;
  m.depth_bias = depth_bias;
  m.fog_enabled = true;
  // Without a texture there is nothing to cut out, and the default alpha mode stays.
  if (key) {
    m.base_color_texture = vramtex_page_image(textures, images, key->tpage, key->clut, smooth);
    m.alpha_mode = smooth
                       ? engine::render::AlphaMode{engine::render::AlphaModeKind::AlphaToCoverage}
                       : engine::render::AlphaMode{engine::render::AlphaModeKind::Mask, 0.5f};
  }
  return m;
}

std::vector<PageMesh> psxmesh_scene_page_meshes(std::span<const PsxPoly> polys,
                                                VramTextures& textures, PageAssets assets,
                                                PageMaterials& materials,
                                                const Settings& settings) {
  const bool smooth = !settings_texture_nearest(settings);
  std::vector<PageMesh> out;
  for (PageGroupMesh& g : psxmesh_group_meshes(polys)) {
    // Only the mesh is moved out of the group; its key is still needed below.
    const MeshHandle mesh = assets.meshes.add(std::move(g.mesh));
    // The material is built only when the key is missing, so a second object with the same page
    // and palette reuses the handle, including its depth bias.
    auto it = materials.materials.find(g.key);
    if (it == materials.materials.end()) {
      const MaterialHandle m = assets.materials.add(
          psxmesh_page_material(g.key, smooth, materials.depth_bias, textures, assets.images));
      it = materials.materials.emplace(g.key, m).first;
    }
    out.push_back({mesh, it->second});
  }
  return out;
}

std::vector<PageMesh> psxmesh_page_meshes(std::span<const PsxPoly> polys, VramTextures& textures,
                                          PageAssets assets, const Settings& settings) {
  // The map lives only for this call. The returned meshes carry their own copies of the handles.
  PageMaterials own;
  return psxmesh_scene_page_meshes(polys, textures, assets, own, settings);
}

// ---- model meshes and semi-transparent primitives ---------------------------------------------

FxPrimList psxmesh_semi_prims(std::span<const PsxPoly> polys, std::uint8_t view,
                              std::int8_t layer) {
  std::vector<FxPrim> out;
  for (const PsxPoly& p : polys) {
    if (!p.semi || p.positions.size() < 3) continue;
    const bool textured = p.texture.has_value();
    // The divisor maps the byte that means unchanged to 1.0: 128 for textured polygons, which can
    // therefore reach almost 2, and 255 for untextured ones.
    const float d = textured ? 128.0f : 255.0f;
    const std::size_t n = std::min<std::size_t>(p.positions.size(), 4);
    FxPrim prim;
    glm::vec3 sum{0.0f};
    for (std::size_t k = 0; k < n; ++k) {
      FxCorner& c = prim.corners[k];
      const PsxUv uv = k < p.uvs.size() ? p.uvs[k] : PsxUv{0, 0};
      c.u = k < p.uvs.size() ? uv[0] + 0.5f : 0.5f;
      c.v = k < p.uvs.size() ? uv[1] + 0.5f : 0.5f;
      const auto pos = psx_position(p.positions[k]);
      c.x = pos[0];
      c.y = pos[1];
      c.z = pos[2];
      const PsxRgb rgb = k < p.colours.size() ? p.colours[k] : PSX_NEUTRAL;
      c.r = rgb[0] / d;
      c.g = rgb[1] / d;
      c.b = rgb[2] / d;
      sum += glm::vec3(c.x, c.y, c.z);
    }
    // The mean of the corners actually used, three or four, so a triangle's unused fourth corner
    // does not pull it towards the origin.
    prim.centre = sum / static_cast<float>(n);
    prim.ground_eps = -1.0f;
    prim.ground_radius = 0;
    prim.depth_pull = 0.01f;
    prim.texture = textured ? 1 : 0;
    if (textured) {
      // Clears the blend bits 5 and 6, since the mode travels separately in `abr`: 0x00E5 becomes
      // 0x0085.
      prim.tpage = static_cast<std::uint16_t>(p.texture->tpage & 0xFF9F);
      prim.clut = p.texture->clut;
    }
    prim.semi = 1;
    prim.abr = p.abr & 3;
    prim.depth_test = 1;
    prim.smooth = 1;
    prim.triangle = p.positions.size() == 3 ? 1 : 0;
    prim.exclusive = 0;
    prim.cull = p.cull ? 1 : 0;
    prim.view = view;
    prim.layer = layer;
    out.push_back(prim);
  }
  // Null stands for no primitives, which lets psxmesh_spawn_model test the pointer alone before it
  // adds a child.
  if (out.empty()) return nullptr;
  return std::make_shared<const std::vector<FxPrim>>(std::move(out));
}

void psxmesh_spawn_model(engine::Commands& commands, engine::Entity root,
                         std::span<const ModelPart> parts, std::uint8_t rig,
                         std::span<const std::vector<PsxPoly>> necks, VramTextures& textures,
                         PageAssets assets, const Settings& settings) {
  engine::EntityCommands root_commands = commands.entity(root);
  for (const ModelPart& part : parts) {
    const engine::Entity node = commands
                                    .spawn(engine::Transform{}, engine::Visibility::Inherited,
                                           RigPart{part.model, part.part, rig})
                                    .id();
    // The part entity hangs under the root and everything drawn for the part hangs under it, so
    // one transform moves its opaque and semi-transparent pieces together.
    root_commands.add_child(node);
    engine::EntityCommands node_commands = commands.entity(node);
    for (const PageMesh& page : part.page_meshes) {
      // RigTint gets the same handle the mesh is drawn with, which lets a later change of tint
      // find the material from the entity.
      const MaterialHandle tint = matcache_kart_tint_material(assets.materials, page.material);
      // An identity transform of its own: the mesh sits at its part's origin.
      node_commands.add_child(commands
                                  .spawn(page.mesh, tint, engine::Transform{},
                                         engine::Visibility::Inherited,
                                         RigTint{tint, part.model, rig})
                                  .id());
    }
    if (part.semi) {
      node_commands.add_child(commands
                                  .spawn(engine::Transform{}, engine::Visibility::Inherited,
                                         RigSemi{part.semi, part.model, {1.0f, 1.0f, 1.0f}, rig},
                                         FxSemi{part.semi})
                                  .id());
    }
  }
  for (std::size_t j = 0; j < necks.size(); ++j) {
    for (std::size_t i = 0; i < necks[j].size(); ++i) {
      // One polygon at a time, so that the posing can move each polygon's corners on its own.
      for (const PageMesh& page :
           psxmesh_page_meshes(std::span(&necks[j][i], 1), textures, assets, settings)) {
        // A semi-transparent neck polygon yields no page mesh, so this loop body does not run for
        // it and it gets no entity.
        const MaterialHandle tint = matcache_kart_tint_material(assets.materials, page.material);
        // j and i record the list and the polygon the mesh was made from; they count skipped
        // polygons too, so they remain valid indices into `necks`.
        root_commands.add_child(commands
                                    .spawn(page.mesh, tint, engine::Transform{},
                                           engine::Visibility::Inherited,
                                           RigNeck{page.mesh, j, i, rig}, RigTint{tint, 1, rig})
                                    .id());
      }
    }
  }
}

}  // namespace gw::game
