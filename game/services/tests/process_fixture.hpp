// The test binary's own process-wide data folder: the settings record, the argument list and the
// data folder are chosen once per process, so every test that reaches them uses this one folder
// (never the tester's own application-data folder).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/datadir.hpp"
#include "services/settings.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game::testing {

/// The data folder of this test process, fixed on first call: the process arguments become
/// {"gw-game-tests", "--data-dir", <folder>} and the data folder is resolved from them. (A test
/// that reached the settings or the data folder before this would have fixed another folder;
/// DataDir.ProcessFolderIsChosenOnceFromTheArguments then fails.)
inline const std::filesystem::path& process_data_dir() {
  static testkit::TempDir folder;
  static const bool resolved = [] {
    args_set_process({"gw-game-tests", "--data-dir", folder.path().string()});
    return data_dir().has_value();
  }();
  (void)resolved;
  return folder.path();
}

/// Puts back the arguments process_data_dir() chose, for a test that set its own: the argument
/// list outlives the test, and a later test reads it.
inline void restore_process_args() {
  args_set_process({"gw-game-tests", "--data-dir", process_data_dir().string()});
}

}  // namespace gw::game::testing
