// game/services/datadir.cpp: choosing, creating and seeding the data folder.
#include "services/datadir.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/files.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;

// Canonical paths resolve links and dots, so two spellings of one folder compare equal. That needs
// both to exist; if either lookup fails, the paths are compared as written.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a == b;
}

// Looks at the name itself without following a link, so a dangling link counts as present and is
// not replaced by a copy.
bool name_present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Copies through a temporary file and a rename, so a copy cut short never leaves a partial
// save.bin or settings.txt that later runs would take for the real one.
void copy_beside(const fs::path& from, const fs::path& to) {
  auto bytes = base::read_file(from);
  std::error_code ec;
  if (bytes) {
    // The temporary name keeps the real extension: "save.bin" gives "bin.tmp", and a name without
    // an extension gives "tmp".
    std::string ext = to.extension().string();  // ".bin"
    if (!ext.empty()) ext.erase(0, 1);
    const std::string tmp_ext = ext.empty() ? "tmp" : ext + ".tmp";
    const auto written = base::write_file_atomic(to, *bytes, tmp_ext);
    if (written) {
      fmt::print(stderr, "data folder: copied {} to {} (the original stays)\n", from.string(),
                 to.string());
      return;
    }
    ec = written.error();
  } else {
    ec = bytes.error();
  }
  // Read and write failures both end here. The copy is only a convenience, so the run goes on
  // without it.
  fmt::print(stderr, "data folder: cannot copy {}: {}\n", from.string(), base::io_error_text(ec));
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not guarantee, hence the temporary
  // copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> app_data_folder(const EnvLookup& env) {
#if defined(_WIN32)
  if (auto appdata = env("APPDATA")) return fs::path(*appdata);
  return std::nullopt;
#else
  // The XDG rules: an empty or relative $XDG_DATA_HOME is ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
#endif
}

// Only the first source that applies is tried. If its folder cannot be made, the result is the
// executable's folder, or none when that is unknown, and not the next source in line.
std::optional<fs::path> data_dir_choose(const DataDirSources& sources) {
  const auto& exe = sources.exe_folder;
  std::optional<fs::path> chosen;
  if (auto arg = args_value_in(sources.args, "--data-dir")) {
    chosen = fs::path(*arg);
  } else if (exe && name_present(*exe / "portable.txt")) {
    chosen = *exe;
  } else if (auto app = app_data_folder(sources.env)) {
    chosen = *app / DATA_FOLDER_NAME;
  } else if (exe) {
    chosen = *exe;
  } else {
    return std::nullopt;
  }

  std::error_code ec;
  fs::create_directories(*chosen, ec);
  if (ec || !fs::is_directory(*chosen)) {
    // The path may lack an error yet still not be a folder, so one is supplied for the message.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    fmt::print(stderr, "data folder: cannot create {}: {}; using the executable's folder\n",
               chosen->string(), base::io_error_text(ec));
    return exe;
  }
  // Without an executable folder there is nothing to copy from, and when both are the same folder,
  // as in a portable setup, a file would be copied onto itself.
  if (!exe || same_folder(*chosen, *exe)) return chosen;

  for (const std::string_view name : {"save.bin", "settings.txt"}) {
    const fs::path from = *exe / name;
    const fs::path to = *chosen / name;
    std::error_code fe;
    // Each name is decided separately and an existing target is never overwritten: a folder with
    // save.bin but no settings.txt receives only the settings.
    if (!fs::is_regular_file(from, fe) || name_present(to)) continue;
    copy_beside(from, to);
  }
  return chosen;
}

namespace {

struct DataDirRecord {
  std::once_flag once;
  // Set before the choice begins and never cleared, so started without ready means the choice is
  // under way.
  std::atomic<bool> started{false};
  // Set after value is written; its release store lets a reader that sees true read value without
  // the once flag.
  std::atomic<bool> ready{false};
  std::optional<fs::path> value;
};

DataDirRecord& data_dir_record() {
  static DataDirRecord record;
  return record;
}

}  // namespace

std::optional<fs::path> data_dir() {
  DataDirRecord& rec = data_dir_record();
  std::call_once(rec.once, [&rec] {
    // Must come before the choice, so that a crash inside data_dir_choose finds it set.
    rec.started.store(true, std::memory_order_release);
    rec.value = data_dir_choose(DataDirSources{args_current(), exe_dir(), process_env});
    rec.ready.store(true, std::memory_order_release);
  });
  return rec.value;
}

// Tests ready before started, because started stays true after the choice is finished. A choice
// running on another thread also gives none here, instead of waiting for it.
std::optional<fs::path> data_dir_for_report() {
  DataDirRecord& rec = data_dir_record();
  if (rec.ready.load(std::memory_order_acquire)) return rec.value;
  if (rec.started.load(std::memory_order_acquire)) return std::nullopt;
  return data_dir();
}

// Reads the link the Linux kernel keeps to the running program, so neither the current folder nor
// the first argument matters. Other platforms get none.
std::optional<fs::path> exe_dir() {
#if defined(__linux__)
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
#else
  return std::nullopt;
#endif
}

// The first call may choose, create and seed the folder, as it goes through data_dir. The named
// file itself is neither created nor checked.
std::optional<fs::path> data_file_path(std::string_view name) {
  if (auto dir = data_dir()) return *dir / name;
  return std::nullopt;
}

}  // namespace gw::game
