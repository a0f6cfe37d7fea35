// Linked into every GPU and window test program: the program fails when the validation layer
// reported anything during the run, and states that the layer was really on.
#include <gtest/gtest.h>

#include "engine/render/device.hpp"

namespace gw::engine::render {
namespace {

class ValidationGuard : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(validation_requested()) << VALIDATION_VARIABLE << "=1 is not set for this program";
    EXPECT_EQ(validation_message_count(), 0u) << "first: " << first_validation_message();
  }
};

[[maybe_unused]] ::testing::Environment* const guard =
    ::testing::AddGlobalTestEnvironment(new ValidationGuard);

}  // namespace
}  // namespace gw::engine::render
