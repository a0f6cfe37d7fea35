// The test kit's music files on a disc of their own, with an executable whose XA list names them
// or without one; written once per test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game::testing {

inline const std::filesystem::path& music_disc_cue(bool with_executable) {
  static testkit::TempDir folder;
  const auto write = [](bool exe_too) {
    testkit::DiscBuilder b;
    if (exe_too) {
      testkit::ExeBuilder exe;
      testkit::put_xa_file_list(exe, testkit::STANDARD_XA_FILES);
      b.add_file("ZQVX_518.26", exe.build());
    }
    for (auto& f : testkit::standard_music_files()) b.add_stream(f.path, std::move(f.sectors));
    return testkit::write_disc(folder.path(), exe_too ? "music" : "no-exe", b.build());
  };
  static const std::filesystem::path with = write(true);
  static const std::filesystem::path without = write(false);
  return with_executable ? with : without;
}

inline disc::DiscImage music_disc(bool with_executable) {
  auto opened = disc::disc_open(music_disc_cue(with_executable).string());
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

/// Polls `done` until it holds; false after a generous bound (the threads are never this slow).
template <class F>
bool eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace gw::game::testing
