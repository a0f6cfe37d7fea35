// game/scene/tests/gpu/headless_suite.hpp: one headless renderer and one square offscreen target
// shared by the tests of a GPU suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/render/renderer.hpp"

namespace gw::game::test {

// `Suite` is the fixture deriving from this, so every suite keeps a renderer of its own.
template <class Suite, std::uint32_t Side>
class HeadlessSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto r = engine::render::Renderer::create_headless();
    ASSERT_TRUE(r.has_value()) << r.error();
    renderer_ = std::move(*r);
    target_ = renderer_->create_offscreen(Side, Side);
  }
  static void TearDownTestSuite() { renderer_.reset(); }

  static inline std::unique_ptr<engine::render::Renderer> renderer_;
  static inline engine::render::TargetId target_;
};

}  // namespace gw::game::test
