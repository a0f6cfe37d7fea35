// The memory-card picture as the loading plugin runs it: shown behind MEMORY CARD, gone after.
#include <gtest/gtest.h>

#include <vector>

#include "engine/app/app.hpp"
#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/screen_pictures.hpp"

namespace gw::game {
namespace card_picture_test {
namespace {

// Runs loading_plugin in an app without the rest of the game, with a MenuState resource as its
// input, and checks the picture it makes. The first update must show picture 3, switch its camera
// on and upload its pixels; after the page changes, the second must hide both. This helper expects
// exactly one camera marked CardCamera and returns its Camera component for both checks.
const engine::render::Camera& card_camera(engine::World& world) {
  const auto cameras = world.query<const CardCamera>().entities();
  EXPECT_EQ(cameras.size(), 1u);
  return *world.get<engine::render::Camera>(cameras.front());
}

TEST(CardPicturePlugin, ShowsTheChosenPictureOnlyWhileMemoryCardIsOpen) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({}));
    (void)settings_store_reload();
    engine::App app;
    loading_plugin(app);
    engine::World& world = app.world();
    MenuState menus;
    menus.page = menu_page(MenuPageTag::MemoryCard);
    menus.card_picture_on = 1;
    menus.card_picture = 3;
    world.insert_resource(menus);
    app.update();

    const CardPic& card = world.resource<CardPic>();
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(card.number, 3);
    EXPECT_TRUE(card_camera(world).active);
    const auto* image = world.resource<engine::Assets<engine::render::Image>>().get(card.image);
    ASSERT_NE(image, nullptr);
    ASSERT_FALSE(image->mips.empty());
    // The colour packs five bits per channel, red lowest. Each is shifted up by three, so 31
    // becomes 248, and alpha is 255.
    const std::uint16_t colour = testkit::card_picture_colour(3);
    const std::vector<std::uint8_t> first(image->mips[0].begin(), image->mips[0].begin() + 4);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{static_cast<std::uint8_t>((colour & 31) << 3),
                                                static_cast<std::uint8_t>(((colour >> 5) & 31) << 3),
                                                static_cast<std::uint8_t>(((colour >> 10) & 31) << 3),
                                                255}));

    // `card_picture_on` stays 1, so it is the page change that hides the picture.
    world.resource_mut<MenuState>().page = menu_page(MenuPageTag::Options);
    app.update();
    EXPECT_FALSE(world.resource<CardPic>().shown);
    EXPECT_FALSE(card_camera(world).active);
  });
}

}  // namespace
}  // namespace card_picture_test
}  // namespace gw::game
