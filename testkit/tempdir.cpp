// testkit/tempdir.cpp: temporary folders for tests.
#include "testkit/tempdir.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace gw::testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "gw-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace gw::testkit
