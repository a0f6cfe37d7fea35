// The menu script texts the end-to-end runs hand to the program.
#include "testkit/menu_script.hpp"

#include <gtest/gtest.h>

namespace gw::testkit {
namespace menu_script_test {
namespace {

TEST(MenuScript, StepsBecomeItemsInTheirOrder) {
  MenuScript keys;
  keys.press(60, "start", 10).hold(200, "cross+down").press(-5, "up", 1);
  EXPECT_EQ(keys.text(), "60:start,70:,200:cross+down,-5:up,-4:");
  MenuScript shots;
  shots.shot(300, "/tmp/a b.png").shot(300, "b.png");
  EXPECT_EQ(shots.text(), "300:/tmp/a b.png,300:b.png");
  EXPECT_EQ(MenuScript().text(), "");
}

}  // namespace
}  // namespace menu_script_test
}  // namespace gw::testkit
