/*
 * Tests the path from VRAM halfwords to cached page images: reading single texels, colour
 * conversion, the transparent fill, mip reduction, and the refresh of cached pages after a write.
 * The early tests use small inputs with hand-worked results. The later ones build pages from a
 * shared fixture and take a full conversion as the reference for what an in-place update must
 * produce. Effects pages from psxfx are tested beside the scenery pages because both read the same
 * VRAM and must follow the same writes.
 */
#include "fx/vramtex.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fx/psxfx.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Levels are tightly packed rows of four bytes a texel. The at() calls make a level that is too
// short throw instead of reading past its end.
Rgba texel_of(const std::vector<std::uint8_t>& level, std::uint32_t side, std::uint32_t u,
              std::uint32_t v) {
  const std::size_t i = (std::size_t{v} * side + u) * 4;
  return {level.at(i), level.at(i + 1), level.at(i + 2), level.at(i + 3)};
}

std::vector<std::uint8_t> pixels(std::initializer_list<Rgba> texels) {
  std::vector<std::uint8_t> out;
  for (const Rgba& t : texels) out.insert(out.end(), t.begin(), t.end());
  return out;
}

TEST(VramTexel, EveryDepthAndTheWraps) {
  testkit::VramImage vram = testkit::vram_image();
  const std::uint16_t page4 = testkit::tpage_word(2, 1, 0);    // x 128, rows 256 on
  const std::uint16_t page8 = testkit::tpage_word(15, 0, 1);   // x 960: texels 128 on at x 0
  const std::uint16_t page15 = testkit::tpage_word(14, 0, 2);  // x 896: texels 128 on at x 0
  const std::uint16_t clut4 = testkit::clut_word(63, 300);     // x 1008
  const std::uint16_t clut8 = testkit::clut_word(63, 301);     // x 1008: index 16 on at x 0
  // The lowest nibble is the leftmost texel, so 0x4321 reads as 1, 2, 3, 4 from u = 4 on.
  testkit::vram_put(vram, 128 + 1, 256 + 5, 0x4321);  // 4-bit texels 4-7: indices 1, 2, 3, 4
  // Each palette entry is 0x100 plus its index, so an expected value of 0x104 says directly that
  // index 4 was read.
  for (std::uint16_t i = 0; i < 16; ++i) testkit::vram_put(vram, 1008 + i, 300, 0x100 + i);
  // 0x1405 holds 0x05 in the low byte for u = 130 and 0x14, which is 20, in the high byte for u =
  // 131. The column is 960 + 130 / 2 = 1025, which wraps to 1.
  testkit::vram_put(vram, 1, 7, 0x1405);       // 8-bit texels 130, 131: indices 5 and 20
  testkit::vram_put(vram, 1013, 301, 0x0AAA);  // palette index 5
  testkit::vram_put(vram, 4, 301, 0x0BBB);     // palette index 20 wraps to x 4
  testkit::vram_put(vram, 72, 9, 0x7C1F);      // 15-bit texel 200 wraps to x 72
  testkit::vram_put(vram, 1000, 9, 0x8000);    // 15-bit texel 104, no wrap
  struct Case {
    const char* name;
    std::uint16_t tpage, clut;
    std::uint32_t u, v;
    std::uint16_t want;
  };
  // The fourth case reads row 5 instead of row 261. Nothing was put there, so the index is 0 and
  // the result is palette entry 0, 0x100, not colour 0. The last case sets both depth bits and
  // must read as depth 2 does.
  const Case cases[] = {
      {"4-bit lowest nibble leftmost", page4, clut4, 4, 5, 0x101},
      {"4-bit second nibble", page4, clut4, 5, 5, 0x102},
      {"4-bit highest nibble", page4, clut4, 7, 5, 0x104},
      {"4-bit row of another page half is empty", testkit::tpage_word(2, 0, 0), clut4, 4, 5, 0x100},
      {"8-bit window wraps, low byte", page8, clut8, 130, 7, 0x0AAA},
      {"8-bit high byte, palette wraps past 1023", page8, clut8, 131, 7, 0x0BBB},
      {"15-bit window wraps", page15, 0, 200, 9, 0x7C1F},
      {"15-bit inside", page15, 0, 104, 9, 0x8000},
      {"depth 3 reads as 15-bit", static_cast<std::uint16_t>(page15 | 0x180), 0, 200, 9, 0x7C1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vram_texel(vram, c.tpage, c.clut, c.u, c.v), c.want);
  }
}

TEST(VramColour, ScenerySeesNoStpBitEffectsKeepIt) {
  struct Case {
    std::uint16_t c;
    Rgba scenery, effects;
  };
  // Only the halfword 0 is transparent; 0x8000 is black with the top bit set and stays visible in
  // both conversions. Scenery gives it alpha 255, effects alpha 128. The channel value 16 becomes
  // 131, which is 16 * 255 / 31 rounded down; repeating the high bits would give 132.
  const Case cases[] = {
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {0x8000, {0, 0, 0, 255}, {0, 0, 0, 128}},
      {0x0010, {131, 0, 0, 255}, {131, 0, 0, 255}},
      {0x7FFF, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {0x83E0, {0, 255, 0, 255}, {0, 255, 0, 128}},
      {0x0421, {8, 8, 8, 255}, {8, 8, 8, 255}},
      {0x7C00, {0, 0, 255, 255}, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(vramtex_rgba(c.c), c.scenery);
    EXPECT_EQ(psxfx_rgba(c.c), c.effects);
  }
}

TEST(VramFill, SpreadsOpaqueColoursSixTexelsOut) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::vector<std::uint8_t> in, want;
  };
  const Rgba T{0, 0, 0, 0};
  // B has alpha 9 to show that a nonzero alpha is enough to count as a colour source, and odd
  // channels to show that the mean rounds down: (10 + 21) / 2 = 15.
  const Rgba A{10, 20, 30, 255}, B{21, 40, 61, 9};
  // In the four-texel case both gaps are filled in the first pass, each seeing only its own opaque
  // neighbour. If a filled texel counted as a source within the same pass, the second gap would
  // mix A's colour into B's. The last case shows that colour already stored under alpha 0 is
  // replaced, not averaged in.
  const Case cases[] = {
      {"between two opaque texels: the integer mean", 3, 1, pixels({A, T, B}),
       pixels({A, {15, 30, 45, 0}, B})},
      {"each side takes its nearer texel's colour", 4, 1, pixels({A, T, T, B}),
       pixels({A, {10, 20, 30, 0}, {21, 40, 61, 0}, B})},
      {"colour keeps its alpha 0 and stops after six texels", 8, 1,
       pixels({A, T, T, T, T, T, T, T}),
       pixels({A,
               {10, 20, 30, 0},
               {10, 20, 30, 0},
               {10, 20, 30, 0},
               {10, 20, 30, 0},
               {10, 20, 30, 0},
               {10, 20, 30, 0},
               T})},
      {"diagonal neighbours count", 2, 2, pixels({A, T, T, T}),
       pixels({A, {10, 20, 30, 0}, {10, 20, 30, 0}, {10, 20, 30, 0}})},
      {"wholly transparent stays zero", 3, 2, pixels({T, T, T, T, T, T}),
       pixels({T, T, T, T, T, T})},
      {"a transparent texel with colour is still filled", 2, 1, pixels({A, {99, 99, 99, 0}}),
       pixels({A, {10, 20, 30, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buf = c.in;
    vramtex_fill_transparent(buf, c.w, c.h);
    EXPECT_EQ(buf, c.want);
  }
}

TEST(VramDownsample, AlphaWeightedInLinearLight) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;  // 2 x 2
    Rgba want;
  };
  // The first block has bright colours under alpha 0, which must not reach the result; its alpha
  // is (255 + 2) >> 2 = 64. In the second, green has one full value in four, linear 0.25, which
  // encodes to 137, while a mean of the bytes would give about 64. In the third, linear 0.5
  // encodes to 188, not 128.
  const Case cases[] = {
      {"one opaque texel alone gives the colour, alpha 64",
       pixels({{200, 100, 50, 255}, {10, 10, 10, 0}, {90, 90, 90, 0}, {255, 255, 255, 0}}),
       {200, 100, 50, 64}},
      {"transparent block: plain mean of linear values, alpha 0",
       pixels({{100, 255, 0, 0}, {150, 0, 0, 0}, {200, 0, 0, 0}, {50, 0, 0, 0}}),
       {140, 137, 0, 0}},
      {"two opaque texels half each: linear 0.5",
       pixels({{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       {188, 0, 188, 128}},
      {"alpha rounds",
       pixels({{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lay the 2 x 2 block out as rows of a 2-wide buffer.
    const auto out = vramtex_downsample(c.block, 2, 2);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(texel_of(out, 1, 0, 0), c.want);
  }
}

TEST(VramPageImage, CachedPerKeyWithLevelsWhenSmooth) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  const ImageHandle plain = vramtex_page_image(t, images, fx.page8, fx.clut8, false);
  const ImageHandle smooth = vramtex_page_image(t, images, fx.page8, fx.clut8, true);
  // Asking again must return the same handle, and the store must still hold two images. Only the
  // smooth request keeps raw texels, so raw_pages has one entry for the two pages.
  EXPECT_EQ(vramtex_page_image(t, images, fx.page8, fx.clut8, false), plain);
  EXPECT_EQ(vramtex_page_image(t, images, fx.page8, fx.clut8, true), smooth);
  EXPECT_FALSE(plain == smooth);
  EXPECT_EQ(images.size(), 2u);
  EXPECT_EQ(t.raw_pages.size(), 1u);

  const auto raw = vramtex_convert_page(t.vram, fx.page8, fx.clut8);
  const auto* p = images.get(plain);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 256u);
  EXPECT_EQ(p->format, engine::render::ImageFormat::Rgba8Srgb);
  EXPECT_EQ(p->filter, engine::render::Filter::Nearest);
  ASSERT_EQ(p->mips.size(), 1u);
  EXPECT_EQ(p->mips[0], raw);
  EXPECT_EQ(texel_of(raw, 256, 130, 7),
            vramtex_rgba(vram_texel(t.vram, fx.page8, fx.clut8, 130, 7)));

  const auto* s = images.get(smooth);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->filter, engine::render::Filter::Anisotropic);
  ASSERT_EQ(s->mips.size(), 5u);
  std::size_t total = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(s->mips[k].size(), (256u >> k) * (256u >> k) * 4);
    total += s->mips[k].size();
  }
  // The levels have sides 256, 128, 64, 32 and 16: 262144 + 65536 + 16384 + 4096 + 1024 = 349184
  // bytes.
  EXPECT_EQ(total, 349184u);
  auto filled = raw;
  vramtex_fill_transparent(filled, 256, 256);
  EXPECT_EQ(s->mips[0], filled);
  EXPECT_NE(filled, raw);  // the fixture's holes were filled
  EXPECT_EQ(s->mips[1], vramtex_downsample(filled, 256, 256));
  // The stored raw texels must be the unfilled ones. Later updates fill again from them, and
  // colours left by an earlier fill would otherwise pass for page content.
  EXPECT_EQ((t.raw_pages.at(VramRawKey{static_cast<std::int16_t>(fx.page8),
                                       static_cast<std::int16_t>(fx.clut8)})),
            raw);
}

TEST(VramPageImage, WhollyTransparentSmoothPageIsZeroAtEveryLevel) {
  // An empty vector is padded with zeros to a full VRAM. Every index and palette entry then reads
  // 0, which converts to transparent, and the fill finds no colour to spread.
  VramTextures t = vramtex_create({});
  ImageStore images;
  const auto* img = images.get(vramtex_page_image(t, images, 0, 0, true));
  ASSERT_NE(img, nullptr);
  for (const auto& level : img->mips)
    EXPECT_EQ(std::count(level.begin(), level.end(), 0), static_cast<std::ptrdiff_t>(level.size()));
}

TEST(VramWriteRects, ReachWrappedPartsOfPages) {
  const std::uint16_t page4 = testkit::tpage_word(2, 0, 0);    // x 128-191
  const std::uint16_t page8 = testkit::tpage_word(15, 0, 1);   // x 960-1023, 0-63
  const std::uint16_t page15 = testkit::tpage_word(14, 1, 2);  // x 896-1023, 0-127; rows 256-511
  struct Case {
    const char* name;
    std::uint16_t tpage;
    std::uint32_t x, y, w, h;
    std::vector<TexelRect> want;
  };
  // Expected rectangles are {u0, u1, v0, v1} in page texels, with the upper ends excluded. In the
  // first case (138 - 128) * 4 = 40 and (142 - 128) * 4 = 56. In the wrapped 8-bit case x = 10
  // counts as 1034, so (1034 - 960) * 2 = 148. The row-wrapping write covers rows 510, 511, 0 and
  // 1, and only the last two lie in that page.
  const Case cases[] = {
      {"4-bit, four texels a halfword", page4, 138, 10, 4, 3, {{40, 56, 10, 13}}},
      {"clipped to the page", page4, 120, 250, 20, 20, {{0, 48, 250, 256}}},
      {"palette beside the page: nothing", page4, 1008, 300, 16, 1, {}},
      {"8-bit, write near x = 0 reaches the wrapped half", page8, 10, 0, 8, 2, {{148, 164, 0, 2}}},
      {"8-bit, write across x = 1023 continues into the wrapped half",
       page8,
       1020,
       5,
       8,
       1,
       {{120, 136, 5, 6}}},
      {"15-bit, wrapped half, lower rows", page15, 0, 300, 4, 2, {{128, 132, 44, 46}}},
      {"write wrapping past row 511 reaches the top rows", page8, 970, 510, 2, 4, {{20, 24, 0, 2}}},
      {"empty write", page8, 970, 5, 0, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vram_write_page_rects(c.tpage, c.x, c.y, c.w, c.h), c.want);
  }
}

// Every cached page, after any sequence of writes, equals a fresh conversion of the VRAM that
// results: smooth, plain and effects pages, wrapped windows included.
TEST(VramUpdate, IncrementalUpdateEqualsFreshConversion) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  FxPages fxp;
  struct Page {
    std::uint16_t tpage, clut;
  };
  // One page of each depth, each cached plain, smooth and as an effects page, so every write is
  // followed through all three forms.
  const Page pages[] = {{fx.page4, fx.clut4}, {fx.page8, fx.clut8}, {fx.page15, 0}};
  for (const Page& p : pages) {
    for (const bool smooth : {false, true}) vramtex_page_image(t, images, p.tpage, p.clut, smooth);
    psxfx_page_image(fxp, t.vram, images, p.tpage, p.clut);
  }
  // A fixed seed makes a failing step repeat on the next run.
  std::mt19937 rng(1234);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int step = 0; step < 36; ++step) {
    const std::uint32_t w = pick(1, 70), h = pick(1, 70);
    // Every sixth step starts near the right edge and every ninth near the bottom, so wrapping
    // writes occur often instead of by chance.
    const std::uint32_t x = step % 6 == 0 ? pick(1023 - w / 2, 1023) : pick(0, 1023);
    const std::uint32_t y = step % 9 == 0 ? pick(511 - h / 2, 511) : pick(0, 511);
    // Palettes changed outside a page's own area do not refresh it, by design: keep clear of them.
    bool palette = false;
    // The check goes by row alone, whatever the columns, and takes rows modulo 512 so that a write
    // wrapping from the bottom is judged by the rows it really touches.
    for (std::uint32_t j = 0; j < h; ++j) palette |= (y + j) % 512 == 300 || (y + j) % 512 == 301;
    if (palette) continue;
    std::vector<std::uint16_t> data(std::size_t{w} * h);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::uint32_t r = pick(0, 9);
      // About one value in ten is 0 and one in ten 0x8000. Purely random halfwords would almost
      // never be 0, and the fill needs transparent 15-bit texels to work on.
      data[i] = r == 0 ? 0 : r == 1 ? 0x8000 : static_cast<std::uint16_t>(pick(0, 0xFFFF));
    }
    // This call writes the data into t.vram. The effects refresh reads that VRAM and takes no data
    // itself, so it has to come second.
    vramtex_update_pages(t, images, x, y, w, h, data);
    psxfx_refresh_pages(fxp.pages, t.vram, images, x, y, w, h);
    if (step % 4 != 3) continue;
    SCOPED_TRACE(step);
    // A new VramTextures has an empty cache, so each request below converts the page from scratch.
    // Its images go into the same store under handles of their own.
    VramTextures fresh = vramtex_create(t.vram);
    for (const auto& [key, handle] : t.pages) {
      SCOPED_TRACE(::testing::Message() << key.tpage << " " << key.clut << " " << key.smooth);
      const auto want =
          images.get(vramtex_page_image(fresh, images, static_cast<std::uint16_t>(key.tpage),
                                        static_cast<std::uint16_t>(key.clut), key.smooth));
      ASSERT_EQ(images.get(handle)->mips.size(), want->mips.size());
      for (std::size_t k = 0; k < want->mips.size(); ++k)
        EXPECT_TRUE(images.get(handle)->mips[k] == want->mips[k]) << "level " << k;
    }
    for (const auto& [key, handle] : fxp.pages)
      EXPECT_TRUE(images.get(handle)->mips[0] == psxfx_convert_page(t.vram, key.tpage, key.clut));
  }
}

// A texel changed at the last column of a 64-texel block spreads its colour into the next block,
// which must be refiltered too.
TEST(VramUpdate, RefilterReachesTexelsTheFillSpreadsInto) {
  const std::uint16_t page = testkit::tpage_word(0, 0, 2);
  VramTextures t = vramtex_create({});
  ImageStore images;
  const ImageHandle h = vramtex_page_image(t, images, page, 0, true);
  const std::vector<std::uint16_t> one = {0x7C1F};
  // Column 63 is the last of its block and the fill reaches six texels, so columns 64 to 69 of the
  // next block must change as well.
  vramtex_update_pages(t, images, 63, 10, 1, 1, one);
  const auto& level0 = images.get(h)->mips[0];
  EXPECT_EQ(texel_of(level0, 256, 63, 10), (Rgba{255, 0, 255, 255}));
  EXPECT_EQ(texel_of(level0, 256, 64, 10), (Rgba{255, 0, 255, 0}));
  // (69, 16) is six columns and six rows away; diagonal steps count as one pass, so it is still
  // reached. Column 70 would need a seventh pass and stays zero.
  EXPECT_EQ(texel_of(level0, 256, 69, 16), (Rgba{255, 0, 255, 0}));
  EXPECT_EQ(texel_of(level0, 256, 70, 10), (Rgba{0, 0, 0, 0}));
  VramTextures fresh = vramtex_create(t.vram);
  ImageStore fresh_images;
  const auto* want = fresh_images.get(vramtex_page_image(fresh, fresh_images, page, 0, true));
  EXPECT_TRUE(images.get(h)->mips == want->mips);
}

TEST(VramUpdate, UnchangedWriteMarksPlainPageOnly) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  const ImageHandle plain = vramtex_page_image(t, images, fx.page4, fx.clut4, false);
  const ImageHandle smooth = vramtex_page_image(t, images, fx.page4, fx.clut4, true);
  const auto v_plain = images.version(plain), v_smooth = images.version(smooth);
  // These are the halfwords already stored at the target, so the write changes no texel.
  const std::vector<std::uint16_t> same = {t.vram[10 * 1024 + 130], t.vram[10 * 1024 + 131]};
  vramtex_update_pages(t, images, 130, 10, 2, 1, same);
  // A plain page is rewritten whenever a write touches it, without comparing. A smooth page is
  // refiltered only if its raw texels changed, so its version stays.
  EXPECT_GT(images.version(plain), v_plain);
  EXPECT_EQ(images.version(smooth), v_smooth);

  // A write into the palette alone touches neither.
  const std::vector<std::uint16_t> pal(16, 0x7FFF);
  const auto v2_plain = images.version(plain);
  vramtex_update_pages(t, images, 1008, 300, 16, 1, pal);
  EXPECT_EQ(images.version(plain), v2_plain);
  EXPECT_EQ(images.version(smooth), v_smooth);
  // The palette still reaches VRAM although no page image was refreshed for it.
  EXPECT_EQ(t.vram[300 * 1024 + 1010], 0x7FFF);

  // A changed texel refreshes the smooth page too.
  const std::vector<std::uint16_t> changed = {static_cast<std::uint16_t>(same[0] ^ 0x1111)};
  vramtex_update_pages(t, images, 130, 10, 1, 1, changed);
  EXPECT_GT(images.version(smooth), v_smooth);
}

TEST(VramUpdate, SkipsPagesWhoseImageIsGone) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  const ImageHandle h = vramtex_page_image(t, images, fx.page4, fx.clut4, true);
  // The handle stays in t.pages after the removal, so the update meets a key whose image lookup
  // gives null. It must skip that page and still write VRAM.
  images.remove(h);
  const std::vector<std::uint16_t> data(4, 0x1234);
  vramtex_update_pages(t, images, 130, 10, 2, 2, data);
  // The fourth halfword of the 2 x 2 write lands one row down and one column right: row 11, x 131.
  EXPECT_EQ(t.vram[11 * 1024 + 131], 0x1234);
}

TEST(FxPages, KeyIgnoresBlendBitsAndConvertsOnce) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  ImageStore images;
  FxPages pages;
  // 0x20 and 0x40 set different values in bits 5 and 6, which do not affect which texels are read.
  // Both requests must share the entry keyed by the word without those bits.
  const ImageHandle a = psxfx_page_image(pages, fx.vram, images, fx.page8 | 0x20, fx.clut8);
  const ImageHandle b = psxfx_page_image(pages, fx.vram, images, fx.page8 | 0x40, fx.clut8);
  EXPECT_EQ(a, b);
  EXPECT_EQ(pages.pages.size(), 1u);
  EXPECT_TRUE(pages.pages.contains(FxPageKey{fx.page8, fx.clut8}));
  const auto* img = images.get(a);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->format, engine::render::ImageFormat::Rgba8Unorm);
  EXPECT_EQ(img->filter, engine::render::Filter::Nearest);
  EXPECT_EQ(img->mips.at(0), psxfx_convert_page(fx.vram, fx.page8, fx.clut8));
  // The STP bit survives; the wrapped half of the 8-bit window comes from x 0 on.
  const std::uint16_t c = vram_texel(fx.vram, fx.page8, fx.clut8, 200, 3);
  EXPECT_EQ(texel_of(img->mips[0], 256, 200, 3), psxfx_rgba(c));

  // The white image is a single texel, created on the first request and returned again after that.
  const ImageHandle white = psxfx_white_image(pages, images);
  EXPECT_EQ(psxfx_white_image(pages, images), white);
  EXPECT_EQ(images.get(white)->mips.at(0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(images.get(white)->width, 1u);
}

TEST(FxPages, RefreshRewritesColumnsFortyToFiftyFive) {
  const testkit::VramFixture fx = testkit::vram_page_fixture();
  testkit::VramImage vram = fx.vram;
  ImageStore images;
  FxPages pages;
  const ImageHandle h = psxfx_page_image(pages, vram, images, fx.page4, fx.clut4);
  const auto before = images.get(h)->mips[0];
  const auto version = images.version(h);
  for (std::uint32_t y = 20; y < 22; ++y)
    for (std::uint32_t x = 138; x < 142; ++x) vram[y * 1024 + x] = 0x5555;  // index 5 everywhere
  psxfx_refresh_pages(pages.pages, vram, images, 138, 20, 4, 2);
  EXPECT_GT(images.version(h), version);
  const auto& after = images.get(h)->mips[0];
  const Rgba five = psxfx_rgba(vram[300 * 1024 + 1008 + 5]);
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t u = 0; u < 256; ++u) {
      // Columns 138 to 141 of a page starting at x 128 are texels (138 - 128) * 4 = 40 up to 56.
      // Checking all other texels against the earlier copy shows that the refresh writes nothing
      // outside its rectangle.
      const bool inside = u >= 40 && u < 56 && (v == 20 || v == 21);
      if (inside)
        ASSERT_EQ(texel_of(after, 256, u, v), five) << u << "," << v;
      else
        ASSERT_EQ(texel_of(after, 256, u, v), texel_of(before, 256, u, v)) << u << "," << v;
    }
  }
  // Only the page's palette changing, outside its texels: no refresh.
  vram[300 * 1024 + 1008 + 5] = 0x7FFF;
  const auto version2 = images.version(h);
  psxfx_refresh_pages(pages.pages, vram, images, 1008, 300, 16, 1);
  EXPECT_EQ(images.version(h), version2);
}

}  // namespace
}  // namespace gw::game
