// Hearing a tone in a signal, and reading the disk driver's file.
#include "testkit/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "testkit/tempdir.hpp"

namespace tone_test {
namespace {

using namespace gw::testkit;

// Checks tone measurement on generated sines, channel splitting on a hand-written list, and the
// audio file reader on a file made in a temporary folder. The sines last one second at 44100 Hz,
// so whole-number frequencies complete whole cycles and barely leak into each other. That is what
// allows the tight tolerances.
std::vector<float> sine(double hz, std::size_t n, double amplitude = 0.3) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
  return out;
}

TEST(TonePower, FindsTheToneAndOnlyIt) {
  const auto a = sine(495.0, 44100);
  EXPECT_NEAR(tone_power(a, 495.0), 1.0, 0.02);
  EXPECT_LT(tone_power(a, 550.0), 0.01);  // the next track's tone
  EXPECT_LT(tone_power(a, 220.0), 0.01);
  // Two tones of equal amplitude share the power.
  auto mix = sine(275.0, 44100);
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += a[i];
  EXPECT_NEAR(tone_power(mix, 275.0), 0.5, 0.02);
  EXPECT_NEAR(tone_power(mix, 495.0), 0.5, 0.02);
  // Silence and an empty signal have no energy to divide by, so the result is exactly 0 and not
  // NaN.
  EXPECT_EQ(tone_power(std::vector<float>(1000, 0.0f), 495.0), 0.0);
  EXPECT_EQ(tone_power({}, 495.0), 0.0);
}

TEST(StereoChannel, SplitsInterleavedSamples) {
  const std::vector<float> s = {1, -1, 2, -2, 3, -3};
  EXPECT_EQ(stereo_channel(s, 0), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(stereo_channel(s, 1), (std::vector<float>{-1, -2, -3}));
}

TEST(ReadDiskAudio, ReadsRawSamplesAndNamesABadFile) {
  TempDir dir;
  const auto file = dir.path() / "audio.raw";
  const float written[] = {0.0f, 0.0f, 0.5f, -0.25f};
  {
    // The inner scope closes the stream, so all bytes are on disk before the file is read.
    std::ofstream out{file, std::ios::binary};
    out.write(reinterpret_cast<const char*>(written), sizeof written);
    // One extra byte makes 4 * 4 + 1 = 17, which is no multiple of a float's size.
    out.write("x", 1);
  }
  EXPECT_EQ(read_disk_audio(file).error(),
            "disk audio " + file.string() + ": 17 bytes are not whole samples");
  // Cutting the file back to 16 bytes removes the stray byte. The sample values are exact in
  // binary, so plain equality works.
  std::filesystem::resize_file(file, sizeof written);
  EXPECT_EQ(read_disk_audio(file), (std::vector<float>{0.0f, 0.0f, 0.5f, -0.25f}));
  EXPECT_EQ(read_disk_audio(dir.path() / "none.raw").error(),
            "disk audio " + (dir.path() / "none.raw").string() + ": cannot open");
}

}  // namespace
}  // namespace tone_test
