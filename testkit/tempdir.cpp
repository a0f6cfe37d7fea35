// testkit/tempdir.cpp: temporary folders for tests.
#include "testkit/tempdir.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace gw::testkit {
namespace {

constexpr const char* ROOT_VARIABLE = "GW_TESTKIT_TMP";

std::filesystem::path make_dir(const std::filesystem::path& parent, const char* stem) {
  std::string tmpl = (parent / (std::string(stem) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "testkit: cannot make a temporary folder %s: %s\n", tmpl.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  return tmpl;
}

// The process's root: its own, or the one of the process that started it.
struct Root {
  std::filesystem::path path;
  ::pid_t owner = 0;  // 0: inherited, never removed here

  Root() {
    std::error_code ec;
    if (const char* inherited = std::getenv(ROOT_VARIABLE);
        inherited != nullptr && *inherited != '\0' && std::filesystem::is_directory(inherited, ec)) {
      path = inherited;
      return;
    }
    path = make_dir(std::filesystem::temp_directory_path(), "gw-test-");
    owner = ::getpid();
    ::setenv(ROOT_VARIABLE, path.c_str(), 1);
  }
  ~Root() {
    // A forked child that ends through exit() runs this too; the folder is its parent's.
    if (owner != ::getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
};

// Made while the process starts, before a test can fork a child that would otherwise make it.
[[maybe_unused]] const std::filesystem::path& made_at_start = temp_root();

}  // namespace

const std::filesystem::path& temp_root() {
  static const Root root;
  return root.path;
}

TempDir::TempDir() : path_(make_dir(temp_root(), "dir-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace gw::testkit
