// game/services/datadir.hpp: the one data folder of the run (settings, save, caches, crash report),
// chosen once per process, and the executable's own folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::game {

/// The folder's name inside the platform's application-data folder.
inline constexpr std::string_view DATA_FOLDER_NAME = "FuzzleWhirlyrun";

/// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process's own environment.
std::optional<std::string> process_env(std::string_view name);

/// Everything the choice of the data folder looks at, so tests can stand in for the process.
struct DataDirSources {
  std::vector<std::string> args;                    // the command line, program path first
  std::optional<std::filesystem::path> exe_folder;  // none when unknown
  EnvLookup env = process_env;
};

/// The platform's application-data folder: on Linux $XDG_DATA_HOME when it is an absolute path,
/// else $HOME/.local/share; on Windows %APPDATA%. None when the environment gives none.
std::optional<std::filesystem::path> app_data_folder(const EnvLookup& env);

/// Chooses and prepares the data folder: --data-dir DIR, else the executable's folder when it
/// holds portable.txt, else DATA_FOLDER_NAME under the application-data folder, else the
/// executable's folder. Creates it and copies a save.bin and settings.txt from beside the
/// executable into a new folder; messages go to the standard error stream.
std::optional<std::filesystem::path> data_dir_choose(const DataDirSources& sources);

/// The run's data folder, chosen on first use from the arguments of that moment and kept.
std::optional<std::filesystem::path> data_dir();
/// The data folder when its choice is already made or can be made now; none while another call
/// on the stack is making it (the crash report must not wait for it).
std::optional<std::filesystem::path> data_dir_for_report();
/// The folder holding the running executable; none when unknown.
std::optional<std::filesystem::path> exe_dir();
/// data_dir() joined with `name`; none without a data folder.
std::optional<std::filesystem::path> data_file_path(std::string_view name);

}  // namespace gw::game
