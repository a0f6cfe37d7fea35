// testkit/tempdir.hpp: a fresh folder under the system's temporary folder, removed with its
// contents when the value goes out of scope.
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

}  // namespace gw::testkit
