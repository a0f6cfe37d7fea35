// game/shell/main.cpp: the program's start-up.
#include "shell/main.hpp"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "base/text.hpp"
#include "disc/check.hpp"
#include "disc/discpick.hpp"
#include "disc/lib.hpp"
#include "engine/platform/desktop.hpp"
#include "engine/platform/os.hpp"
#include "shell/crash.hpp"
#include "shell/datadir.hpp"

namespace gw::game {
namespace {

void show_crash_dialog(std::string_view caption, std::string_view text) {
  engine::show_error_box(caption, text);
}

std::optional<std::string> env_disc() {
  const char* v = std::getenv("GWR_DISC");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::variant<DiscResolved, DiscUnresolved> disc_resolve(const Settings& settings) {
  const std::vector<std::string> args = args_current();
  if (!args_contains(args, "--disc")) {
    const std::string value(base::trim(settings_str(settings, "disc").value_or("")));
    if (!value.empty()) {
      std::filesystem::path path(value);
      if (path.is_relative()) {
        if (const auto dir = data_dir()) path = *dir / path;
      }
      ::setenv("GWR_DISC", path.c_str(), 1);
    }
  }
  const auto disc = disc::disc_open_default();
  if (disc) return DiscResolved{disc->track_path};
  if (const auto set = env_disc())
    return DiscUnresolved{fmt::format("cannot read the disc image {}: {}", *set, disc.error())};
  return DiscUnresolved{"no disc is set"};
}

std::string program_disc_startup() {
  // Before any thread starts: every later disc lookup of the process reads GWR_DISC.
  if (const auto disc = args_value("--disc")) ::setenv("GWR_DISC", disc->c_str(), 1);
  const auto resolved = disc_resolve(settings_get());
  std::string track;
  if (const auto* none = std::get_if<DiscUnresolved>(&resolved)) {
    // The picker shows its own window, writes the choice into the settings file and returns it
    // (or ends the process when the user quits).
    track = discpick_run(none->reason);
    ::setenv("GWR_DISC", track.c_str(), 1);
    settings_store_reload();
  } else {
    track = std::get<DiscResolved>(resolved).track_path;
  }
  // Hashing a whole track takes a while: the run goes on and the verdict arrives when it is
  // known.
  disc::disc_check_spawn(track, data_file_path(disc::DISC_CHECK_CACHE_NAME));
  return track;
}

int program_main(int argc, const char* const* argv) {
  engine::attach_parent_console();
  args_init(argc, argv);
  crash_install_hook();
  crash_set_dialog(show_crash_dialog);
  program_disc_startup();
  // There is no run loop yet to keep the process alive, so the process stays until the check
  // has printed and cached its verdict.
  disc::disc_check_await();
  return 0;
}

}  // namespace gw::game
