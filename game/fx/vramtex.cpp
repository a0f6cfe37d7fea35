// game/fx/vramtex.cpp: page conversion, the transparent fill and mip reduction, and the
// in-place refresh of cached pages after a VRAM write.
#include "fx/vramtex.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace gw::game {

namespace {

// 64 divides evenly by 2 at each of the four reductions, so a block edge falls on a whole texel in
// every level: 64, 32, 16, 8, 4.
constexpr std::uint32_t ALIGN = 64;  // a smooth page is refiltered in blocks of 64 texels
// Extra texels taken around a region before filling it, one more than the fill can reach. Colours
// from just outside the region then spread into it as they would on the whole page.
constexpr std::uint32_t MARGIN = FILL_PASSES + 1;

// The 4097-entry table of sRGB bytes of linear values i / 4096.
const std::array<std::uint8_t, 4097>& linear_srgb_table() {
  // Built on the first call; C++ guarantees that a local static is initialised once even with
  // several threads. There are 4097 entries because both ends are included: index 0 is linear 0.0
  // and index 4096 is 1.0. Index 2048, linear 0.5, gives byte 188.
  static const std::array<std::uint8_t, 4097> table = [] {
    std::array<std::uint8_t, 4097> t{};
    for (std::uint32_t i = 0; i <= 4096; ++i) {
      const double l = i / 4096.0;
      const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      t[i] = static_cast<std::uint8_t>(std::clamp(s * 255.0 + 0.5, 0.0, 255.0));
    }
    return t;
  }();
  return table;
}

const std::array<float, 256>& srgb_linear_table() {
  // Decoding needs a power per value, so the 256 possible bytes are worked out once and then
  // looked up by vramtex_downsample.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::uint32_t c = 0; c < 256; ++c) t[c] = static_cast<float>(srgb_decode(c / 255.0));
    return t;
  }();
  return table;
}

// The result decides in vramtex_update_pages whether a smooth page has to be refiltered.
bool convert_rect(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                  const TexelRect& r, std::span<std::uint8_t> page) {
  return vram_convert_rect(vram, tpage, clut, r, page, vramtex_rgba);
}

// Copies a w x h block between buffers of the given row lengths (in texels).
void copy_block(const std::uint8_t* src, std::uint32_t src_stride, std::uint8_t* dst,
                std::uint32_t dst_stride, std::uint32_t w, std::uint32_t h) {
  // Rows are copied one at a time because the two buffers may have different row lengths. The
  // blocks must not overlap, as memcpy requires.
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(dst + std::size_t{y} * dst_stride * 4, src + std::size_t{y} * src_stride * 4,
                std::size_t{w} * 4);
}

// The span [lo, hi) of a page axis to refilter after texels in it changed: a filled texel takes
// its colour from texels up to FILL_PASSES away, so that far around the change may differ too;
// then out to whole blocks, so the mip levels reduce whole 2 x 2 groups.
std::pair<std::uint32_t, std::uint32_t> refilter_span(std::uint32_t lo, std::uint32_t hi) {
  // The comparison comes before the subtraction because these are unsigned and would wrap below 0.
  // For a change in [63, 64) the reach is [57, 70), which widens to the blocks [0, 128).
  lo = lo > FILL_PASSES ? lo - FILL_PASSES : 0;
  hi = std::min(hi + FILL_PASSES, PAGE_SIDE);
  return {lo / ALIGN * ALIGN, std::min((hi + ALIGN - 1) / ALIGN * ALIGN, PAGE_SIDE)};
}

// Refilters the region of a smooth page around the changed texels `r` from its raw texels into
// every level of `levels`.
void refilter(std::span<const std::uint8_t> raw, const TexelRect& r,
              std::vector<std::vector<std::uint8_t>>& levels) {
  // For one changed texel at (63, 10) the region is columns 0 to 128 and rows 0 to 64, and the
  // working copy with its margin is 135 x 71 texels. At a page edge the margin is cut short, which
  // matches the whole-page fill, since that has no texels beyond the edge either.
  const auto [c0, c1] = refilter_span(r.u0, r.u1);
  const auto [r0, r1] = refilter_span(r.v0, r.v1);
  const std::uint32_t wc0 = c0 > MARGIN ? c0 - MARGIN : 0, wc1 = std::min(c1 + MARGIN, PAGE_SIDE);
  const std::uint32_t wr0 = r0 > MARGIN ? r0 - MARGIN : 0, wr1 = std::min(r1 + MARGIN, PAGE_SIDE);
  const std::uint32_t ww = wc1 - wc0, wh = wr1 - wr0;
  std::vector<std::uint8_t> wide(std::size_t{ww} * wh * 4);
  // The copy starts from the raw texels, not from level 0. A filled texel there whose source
  // colour has since disappeared would keep its old colour, because the fill only writes texels
  // that have a coloured neighbour.
  copy_block(raw.data() + (std::size_t{wr0} * PAGE_SIDE + wc0) * 4, PAGE_SIDE, wide.data(), ww, ww,
             wh);
  vramtex_fill_transparent(wide, ww, wh);

  std::uint32_t rw = c1 - c0, rh = r1 - r0;
  std::vector<std::uint8_t> level(std::size_t{rw} * rh * 4);
  // Only the region itself is kept. Texels in the margin may have missed colours from beyond the
  // working copy, so they must not reach the page.
  copy_block(wide.data() + (std::size_t{r0 - wr0} * ww + (c0 - wc0)) * 4, ww, level.data(), rw, rw,
             rh);
  for (std::uint32_t k = 0; k < PAGE_SMOOTH_MIPS; ++k) {
    if (k > 0) {
      // Each level is reduced from the one before. A reduced texel reads only its own 2 x 2 group,
      // and the region consists of whole groups, so no margin is needed from here on.
      level = vramtex_downsample(level, rw, rh);
      rw /= 2;
      rh /= 2;
    }
    const std::uint32_t stride = PAGE_SIDE >> k;
    // c0 and r0 are multiples of 64, so the shifts lose nothing: column 64 is column 4 in the
    // level with side 16.
    copy_block(level.data(), rw, levels[k].data() + (std::size_t{r0 >> k} * stride + (c0 >> k)) * 4,
               stride, rw, rh);
  }
}

// The refresh writes into the levels without further bounds checks, so an image with another
// number of levels or other sizes is left alone. Each level has a quarter of the bytes of the one
// before, hence the shift by 2 * k.
bool page_levels_sound(const engine::render::Image& image, bool smooth) {
  const std::size_t want = smooth ? PAGE_SMOOTH_MIPS : 1;
  if (image.mips.size() != want) return false;
  for (std::size_t k = 0; k < want; ++k)
    if (image.mips[k].size() != PAGE_BYTES >> (2 * k)) return false;
  return true;
}

}  // namespace

// ---- video-memory addressing -------------------------------------------------------------------

std::uint32_t tpage_texels_per_halfword(std::uint16_t tpage) {
  // Bits 7 and 8 select the depth: 4-bit texels pack four to a halfword, 8-bit texels two. The
  // remaining values, 3 included, mean one texel per halfword.
  switch ((tpage >> 7) & 3u) {
    case 0:
      return 4;
    case 1:
      return 2;
    default:
      return 1;
  }
}

// The low four bits count steps of 64 halfwords, so 15 gives x 960. Bit 4 picks the upper or lower
// half: 0x10 << 4 is row 256.
std::uint32_t tpage_x0(std::uint16_t tpage) { return (tpage & 0xFu) * 64u; }
std::uint32_t tpage_y0(std::uint16_t tpage) { return (tpage & 0x10u) << 4; }

// Writes the colours of texels u0 up to, not including, u1 of row v to out, which must have room
// for them. Both ends are cut to the page side, and v is taken modulo 256. The columns wrap within
// their VRAM row and never run on into the next one.
void vram_texel_row(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                    std::uint32_t v, std::uint32_t u0, std::uint32_t u1, std::uint16_t* out) {
  u1 = std::min(u1, PAGE_SIDE);
  u0 = std::min(u0, u1);
  if (vram.size() < VRAM_HALFWORDS) {  // never with the resource's own copy
    std::fill(out, out + (u1 - u0), std::uint16_t{0});
    return;
  }
  const std::size_t row = std::size_t{tpage_y0(tpage) + (v & 0xFFu)} * VRAM_W;
  const std::uint32_t x0 = tpage_x0(tpage);
  // The bits from 6 up give the palette's row and the low six its column in steps of 16. A low
  // part of 63 with row 300 starts at x 1008 of that row.
  const std::size_t pal = std::size_t{(clut >> 6) & 0x1FFu} * VRAM_W;
  const std::uint32_t pal_x = (clut & 0x3Fu) * 16u;
  switch (tpage_texels_per_halfword(tpage)) {
    case 4:  // x0 + 63 and pal_x + 15 both stay within the row
      for (std::uint32_t u = u0; u < u1; ++u) {
        const std::uint32_t index = (vram[row + x0 + u / 4] >> (4 * (u % 4))) & 0xFu;
        *out++ = vram[pal + pal_x + index];
      }
      break;
    case 2:
      // An 8-bit page covers 128 halfwords and its palette 256, so both can pass column 1023. A
      // palette at x 1008 has index 20 at 1028, which wraps to 4.
      for (std::uint32_t u = u0; u < u1; ++u) {
        const std::uint32_t index = (vram[row + (x0 + u / 2) % VRAM_W] >> (8 * (u % 2))) & 0xFFu;
        *out++ = vram[pal + (pal_x + index) % VRAM_W];
      }
      break;
    default:
      for (std::uint32_t u = u0; u < u1; ++u) *out++ = vram[row + (x0 + u) % VRAM_W];
      break;
  }
}

std::uint16_t vram_texel(std::span<const std::uint16_t> vram, std::uint16_t tpage,
                         std::uint16_t clut, std::uint32_t u, std::uint32_t v) {
  std::uint16_t c = 0;
  // Masking u first keeps the one-texel span inside the page: u = 255 asks for [255, 256), and u =
  // 256 reads texel 0.
  vram_texel_row(vram, tpage, clut, v, u & 0xFFu, (u & 0xFFu) + 1, &c);
  return c;
}

// Maps a VRAM write to the texel rectangles it covers in one page. The result is empty if they do
// not meet. Only the page's texels count, not its palette, so a palette write alone gives no
// rectangle.
std::vector<TexelRect> vram_write_page_rects(std::uint16_t tpage, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t w, std::uint32_t h) {
  std::vector<TexelRect> out;
  if (w == 0 || h == 0) return out;
  // In unwrapped coordinates a page spans x0 .. x0 + width (up to 1216) and the write spans
  // x .. x + w shifted by a multiple of 1024 (rows: of 512); each shift that meets the page is a
  // separate rectangle. Past one whole width the shifted spans would only repeat one another.
  const std::int64_t k = tpage_texels_per_halfword(tpage);
  const std::int64_t px0 = tpage_x0(tpage), px1 = px0 + PAGE_SIDE / k;
  // Rows start at 0 or 256 and end at 512 at the latest, so a page never wraps vertically.
  const std::int64_t py0 = tpage_y0(tpage), py1 = py0 + PAGE_SIDE;
  const std::int64_t wx = std::min(w, VRAM_W), wy = std::min(h, VRAM_H);
  constexpr std::int64_t W = VRAM_W, H = VRAM_H;
  // The write needs a shift up for rows that wrapped past 511, but none down, since no page
  // reaches beyond row 512. Columns need both: -1024 for a write wrapping past x 1023, +1024 for a
  // page whose window does.
  for (const std::int64_t sy : {-H, std::int64_t{0}}) {
    for (const std::int64_t sx : {-W, std::int64_t{0}, W}) {
      const std::int64_t rx0 = std::int64_t{x % VRAM_W} + sx, ry0 = std::int64_t{y % VRAM_H} + sy;
      const std::int64_t cx0 = std::max(rx0, px0), cx1 = std::min(rx0 + wx, px1);
      const std::int64_t cy0 = std::max(ry0, py0), cy1 = std::min(ry0 + wy, py1);
      if (cx0 >= cx1 || cy0 >= cy1) continue;
      // Page-relative halfwords times k give texels: for an 8-bit page at x 960, a write at x 10
      // shifted to 1034 starts at (1034 - 960) * 2 = 148.
      out.push_back({static_cast<std::uint32_t>((cx0 - px0) * k),
                     static_cast<std::uint32_t>((cx1 - px0) * k),
                     static_cast<std::uint32_t>(cy0 - py0), static_cast<std::uint32_t>(cy1 - py0)});
    }
  }
  return out;
}

// Copies data, rows of w halfwords, into VRAM with both axes wrapping. If data is shorter than w *
// h the copy stops where it ends and the rest of the rectangle keeps its contents.
void vram_write_rect(std::span<std::uint16_t> vram, std::uint32_t x, std::uint32_t y,
                     std::uint32_t w, std::uint32_t h, std::span<const std::uint16_t> data) {
  if (vram.size() < VRAM_HALFWORDS) return;
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::size_t row = std::size_t{(y + j) % VRAM_H} * VRAM_W;
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::size_t at = std::size_t{j} * w + i;
      if (at >= data.size()) return;
      vram[row + (x + i) % VRAM_W] = data[at];
    }
  }
}

// ---- scenery page images ---------------------------------------------------------------------

VramTextures vramtex_create(std::vector<std::uint16_t> vram) {
  // Padding with zeros or cutting to the exact size here means the size checks in the readers and
  // in vram_write_rect pass for this copy.
  vram.resize(VRAM_HALFWORDS);
  VramTextures t;
  t.vram = std::move(vram);
  return t;
}

std::array<std::uint8_t, 4> vramtex_rgba(std::uint16_t colour) {
  // The test is on the whole halfword: 0x8000 has black channels too but is opaque.
  if (colour == 0) return {0, 0, 0, 0};
  return {channel5(colour), channel5(colour >> 5), channel5(colour >> 10), 255};
}

std::vector<std::uint8_t> vramtex_convert_page(std::span<const std::uint16_t> vram,
                                               std::uint16_t tpage, std::uint16_t clut) {
  std::vector<std::uint8_t> page(PAGE_BYTES);
  convert_rect(vram, tpage, clut, {0, PAGE_SIDE, 0, PAGE_SIDE}, page);
  return page;
}

// Gives transparent texels near opaque ones the mean colour of their coloured neighbours,
// spreading one ring per pass, diagonals included. Alpha is never written, so filled texels stay
// invisible and only keep stray colours out when neighbouring texels are mixed. A buffer shorter
// than w * h texels is left unchanged.
void vramtex_fill_transparent(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  if (rgba.size() < n * 4) return;
  // The mask is kept apart from alpha because a filled texel becomes a source for later passes
  // while its alpha stays 0.
  std::vector<std::uint8_t> mask(n);
  for (std::size_t i = 0; i < n; ++i) mask[i] = rgba[i * 4 + 3] != 0;
  // Only texels next to marked ones can be filled: the first pass looks at every unmarked texel,
  // later passes at the unmarked neighbours of what the pass before filled.
  std::vector<std::uint32_t> candidates, filled;
  for (std::size_t i = 0; i < n; ++i)
    if (!mask[i]) candidates.push_back(static_cast<std::uint32_t>(i));
  // Holds the number, counted from 1, of the pass that last queued a texel. A texel beside several
  // filled ones is therefore added once per pass, with no clearing in between.
  std::vector<std::uint8_t> queued(n);
  for (std::uint32_t pass = 0; pass < FILL_PASSES && !candidates.empty(); ++pass) {
    filled.clear();
    for (const std::uint32_t i : candidates) {
      const std::uint32_t x = i % w, y = i / w;
      std::uint32_t sum[3] = {0, 0, 0}, count = 0;
      for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny) {
        for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const std::size_t j = std::size_t{ny} * w + nx;
          if (!mask[j]) continue;  // the texel itself is never marked here
          for (int c = 0; c < 3; ++c) sum[c] += rgba[j * 4 + c];
          ++count;
        }
      }
      if (count == 0) continue;
      // Writing now is safe: this pass reads only texels marked before it began.
      for (int c = 0; c < 3; ++c)
        rgba[std::size_t{i} * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
      filled.push_back(i);
    }
    // With nothing filled the mask has not changed, so further passes would find nothing either. A
    // wholly transparent page stops here after one pass.
    if (filled.empty()) break;
    // Marking waits until the pass is over. Otherwise a colour could run along a whole row in one
    // pass, and the result would depend on the scan order.
    for (const std::uint32_t i : filled) mask[i] = 1;
    candidates.clear();
    for (const std::uint32_t i : filled) {
      const std::uint32_t x = i % w, y = i / w;
      for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny) {
        for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const std::size_t j = std::size_t{ny} * w + nx;
          if (mask[j] || queued[j] == pass + 1) continue;
          queued[j] = static_cast<std::uint8_t>(pass + 1);
          candidates.push_back(static_cast<std::uint32_t>(j));
        }
      }
    }
  }
}

// Halves both sides, averaging each 2 x 2 group in linear light. An odd last row or column is
// dropped, and input that is too short gives an all-zero result of the expected size.
std::vector<std::uint8_t> vramtex_downsample(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                             std::uint32_t h) {
  const std::uint32_t ow = w / 2, oh = h / 2;
  std::vector<std::uint8_t> out(std::size_t{ow} * oh * 4);
  if (rgba.size() < std::size_t{w} * h * 4) return out;
  const auto& lin = srgb_linear_table();
  const auto& enc = linear_srgb_table();
  for (std::uint32_t y = 0; y < oh; ++y) {
    for (std::uint32_t x = 0; x < ow; ++x) {
      const std::size_t top = (std::size_t{2 * y} * w + 2 * x) * 4,
                        bottom = top + std::size_t{w} * 4;
      const std::size_t at[4] = {top, top + 4, bottom, bottom + 4};
      float a[4], weight = 0;
      std::uint32_t alpha = 0;
      for (int k = 0; k < 4; ++k) {
        a[k] = static_cast<float>(rgba[at[k] + 3]) / 255.0f;
        weight += a[k];
        alpha += rgba[at[k] + 3];
      }
      std::uint8_t* dst = out.data() + (std::size_t{y} * ow + x) * 4;
      for (int c = 0; c < 3; ++c) {
        float value;
        // Weighting by alpha keeps the colours of transparent texels out of visible ones. One
        // opaque texel among three transparent ones passes on its own colour, and only alpha
        // falls.
        if (weight > 0) {
          float sum = 0;
          for (int k = 0; k < 4; ++k) sum += a[k] * lin[rgba[at[k] + c]];
          value = sum / weight;
        } else {
          // With no alpha in the group the weighted mean would divide by zero. The plain mean also
          // carries the filled colours on into the smaller levels.
          float sum = 0;
          for (int k = 0; k < 4; ++k) sum += lin[rgba[at[k] + c]];
          value = sum * 0.25f;
        }
        // The clamp keeps the index within the table: 1.0 gives 4096.5, which truncates to the
        // last entry, 4096.
        dst[c] = enc[static_cast<std::size_t>(std::clamp(value, 0.0f, 1.0f) * 4096.0f + 0.5f)];
      }
      // Adding 2 before dividing by 4 rounds to nearest: a single 255 gives 257 >> 2 = 64, and
      // four give 1022 >> 2 = 255.
      dst[3] = static_cast<std::uint8_t>((alpha + 2) >> 2);
    }
  }
  return out;
}

// Builds every level of a smooth page from its raw texels. The fill comes before the reductions so
// that they see the spread colours. refilter() follows the same order, and it must, for an updated
// page to equal a freshly built one.
std::vector<std::vector<std::uint8_t>> vramtex_smooth_levels(std::span<const std::uint8_t> raw) {
  std::vector<std::vector<std::uint8_t>> levels;
  levels.emplace_back(raw.begin(), raw.end());
  levels[0].resize(PAGE_BYTES);
  vramtex_fill_transparent(levels[0], PAGE_SIDE, PAGE_SIDE);
  for (std::uint32_t k = 1; k < PAGE_SMOOTH_MIPS; ++k) {
    // The side of the level being reduced, not of the result: k = 1 reads 256 and makes 128.
    const std::uint32_t side = PAGE_SIDE >> (k - 1);
    levels.push_back(vramtex_downsample(levels.back(), side, side));
  }
  return levels;
}

double srgb_decode(double s) {
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

float srgb_byte_linear(std::uint8_t c) { return srgb_linear_table()[c]; }

ImageHandle vramtex_page_image(VramTextures& textures, ImageStore& images, std::uint16_t tpage,
                               std::uint16_t clut, bool smooth) {
  // The casts to signed keep all 16 bits, so vramtex_update_pages gets the same words back by
  // casting the other way.
  const VramPageKey key{static_cast<std::int16_t>(tpage), static_cast<std::int16_t>(clut), smooth};
  if (auto it = textures.pages.find(key); it != textures.pages.end()) return it->second;
  std::vector<std::uint8_t> raw = vramtex_convert_page(textures.vram, tpage, clut);
  std::vector<std::vector<std::uint8_t>> levels;
  if (smooth) {
    levels = vramtex_smooth_levels(raw);
    // The raw texels are moved only after the levels have been built from them. A plain page needs
    // no such copy, because its only level is the raw conversion.
    textures.raw_pages[VramRawKey{key.tpage, key.clut}] = std::move(raw);
  } else {
    levels.push_back(std::move(raw));
  }
  const ImageHandle handle = images.add(vramtex_engine_image(std::move(levels), smooth));
  textures.pages.emplace(key, handle);
  return handle;
}

void vramtex_update_pages(VramTextures& textures, ImageStore& images, std::uint32_t x,
                          std::uint32_t y, std::uint32_t w, std::uint32_t h,
                          std::span<const std::uint16_t> data) {
  // VRAM has to be written before the loop, since the pages are converted from it.
  vram_write_rect(textures.vram, x, y, w, h, data);
  for (const auto& [key, handle] : textures.pages) {
    const auto* image = images.get(handle);
    if (image == nullptr || !page_levels_sound(*image, key.smooth)) continue;
    const auto tpage = static_cast<std::uint16_t>(key.tpage);
    const auto clut = static_cast<std::uint16_t>(key.clut);
    for (const TexelRect& r : vram_write_page_rects(tpage, x, y, w, h)) {
      if (!key.smooth) {
        convert_rect(textures.vram, tpage, clut, r, images.get_mut(handle)->mips[0]);
        continue;
      }
      auto raw = textures.raw_pages.find(VramRawKey{key.tpage, key.clut});
      if (raw == textures.raw_pages.end()) continue;
      // The stored raw texels are brought up to date here before refilter() reads them. If none
      // changed, the image is not fetched for writing, so its version stays as it was. Each raw
      // entry belongs to one smooth page, so no other page can use up the change first.
      if (!convert_rect(textures.vram, tpage, clut, r, raw->second)) continue;
      refilter(raw->second, r, images.get_mut(handle)->mips);
    }
  }
}

engine::render::Image vramtex_engine_image(std::vector<std::vector<std::uint8_t>> levels,
                                           bool smooth) {
  engine::render::Image image;
  image.width = PAGE_SIDE;
  image.height = PAGE_SIDE;
  // The sRGB format matches the bytes that vramtex_downsample encodes, so sampling decodes them to
  // the linear values that were averaged.
  image.format = engine::render::ImageFormat::Rgba8Srgb;
  image.filter = smooth ? engine::render::Filter::Anisotropic : engine::render::Filter::Nearest;
  image.mips = std::move(levels);
  return image;
}

}  // namespace gw::game
