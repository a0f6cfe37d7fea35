// testkit/tempdir.hpp: a fresh folder under the system's temporary folder, removed with its
// contents when the value goes out of scope.
//
// Every folder of a test process lies inside one folder of that process ("gw-test-XXXXXX"), made
// before main() and removed when the process ends. A death test's child or a process the test
// re-runs inherits it (through GW_TESTKIT_TMP) and never removes it, so a folder made in a process
// that ends without running destructors is still removed by the process that started it.
#pragma once

#include <filesystem>

namespace gw::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The folder every TempDir of this process is made in.
const std::filesystem::path& temp_root();

}  // namespace gw::testkit
