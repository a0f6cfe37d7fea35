// game/karts/tests/kit_source.hpp: what the kart tests share: a disc with the test kit's kart
// models, opened as the rigs' model source.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "karts/karts.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game::test {

class KitSource {
 public:
  KitSource() {
    kit_ = testkit::kart_models_kit();
    cue_ = testkit::write_disc(dir_.path(), "kart", testkit::kart_models_disc(kit_));
  }
  KartModelSource source() const {
    auto disc = disc::disc_open(cue_.string());
    EXPECT_TRUE(disc.has_value());
    return KartModelSource{std::move(*disc), kit_.exe, {}, {}};
  }
  const testkit::KartModelsKit& kit() const { return kit_; }

 private:
  testkit::TempDir dir_;
  testkit::KartModelsKit kit_;
  std::filesystem::path cue_;
};

}  // namespace gw::game::test
