// game/screens/title.cpp: the title's resources exist only while the title course runs; the reset
// takes them away at every relaunch and the start-up step builds them again on the title course.
#include "screens/title.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "engine/app/state.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "sim/exe.hpp"

namespace gw::game {

std::string debug(Screen screen) { return screen == Screen::Title ? "Title" : "Race"; }

std::expected<TitleRes, std::string> title_res_from_exe(std::span<const std::uint8_t> exe) {
  const auto text = sim::exe_text_from_psx(exe);
  if (!text) return std::unexpected(fmt::format("exe: {}", text.error().text));
  TitleRes res;
  res.code_names = exe_pointer_texts(
      *text,
      std::vector<std::uint32_t>(TITLE_CODE_NAME_SLOTS.begin(), TITLE_CODE_NAME_SLOTS.end()));
  auto hud = assets::hud_tables_from_exe(exe);
  if (!hud) return std::unexpected(std::string("HUD tables"));
  res.hud = std::move(*hud);
  res.codes = sim::title_code_matcher_new(*text);
  return res;
}

void title_reset(engine::World& world) {
  world.insert_resource(TitlePrims{});
  world.remove_resource<TitleRes>();
}

void title_startup(engine::World& world) {
  if (courses_current_row().id != COURSE_TITLE) return;
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::display(disc.error())));
  const auto exe = disc::disc_read_file(*disc, "ZQVX_518.26");
  if (!exe) base::fatal(fmt::format("read the executable: {}", disc::display(exe.error())));
  auto res = title_res_from_exe(*exe);
  if (!res) base::fatal(res.error());
  world.commands().insert_resource(std::move(*res));
}

void title_plugin(engine::App& app) {
  boot_register(app, title_reset);
  engine::init_state(app, settings_skip_title() ? Screen::Race : Screen::Title);
  app.add_system(BOOT_SCHEDULE, "title_startup", title_startup);
}

}  // namespace gw::game
