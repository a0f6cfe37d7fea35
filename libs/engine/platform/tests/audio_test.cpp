// The audio device pulling from a source, on SDL's dummy and disk drivers, and without a device.
#include <SDL.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "engine/platform/audio_output.hpp"

namespace gw::engine {
namespace {

// Counts up one per sample, so the order of what was played can be checked.
class RampSource final : public AudioSource {
 public:
  void fill(std::span<float> out) override {
    for (float& s : out) s = static_cast<float>(next_++);
    std::lock_guard lock{mutex_};  // the test's own lock, not a game-thread one
    pulled_ += out.size();
    changed_.notify_all();
  }
  bool wait_for(std::size_t samples) {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pulled_ >= samples; });
  }

 private:
  std::uint32_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pulled_ = 0;
};

void use_driver(const char* name) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, name, SDL_HINT_OVERRIDE);
}

TEST(AudioOutput, PullsTheSourceOnTheDeviceThread) {
  use_driver("dummy");
  auto source = std::make_shared<RampSource>();
  AudioOutput out = AudioOutput::open(source);
  ASSERT_TRUE(out.running()) << out.failure();
  EXPECT_EQ(out.failure(), "");
  EXPECT_GT(out.buffer_frames(), 0);
  EXPECT_TRUE(source->wait_for(4 * 1024 * AUDIO_CHANNELS));
}

TEST(AudioOutput, DeviceReceivesTheSamplesInOrder) {
  use_driver("disk");  // writes to SDL_DISKAUDIOFILE (set by the test registration)
  const char* file = SDL_getenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(file, nullptr);
  auto source = std::make_shared<RampSource>();
  {
    AudioOutput out = AudioOutput::open(source);
    ASSERT_TRUE(out.running()) << out.failure();
    ASSERT_TRUE(source->wait_for(8 * 1024 * AUDIO_CHANNELS));
  }
  std::ifstream in{file, std::ios::binary};
  std::vector<float> written(16 * 1024 * AUDIO_CHANNELS);
  in.read(reinterpret_cast<char*>(written.data()),
          static_cast<std::streamsize>(written.size() * sizeof(float)));
  written.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
  // The device writes silence until it is unpaused, so the ramp may start a few buffers in.
  std::size_t start = 0;
  while (start + 1 < written.size() && !(written[start] == 0.0f && written[start + 1] == 1.0f))
    ++start;
  const std::size_t want = 4 * 1024 * AUDIO_CHANNELS;
  ASSERT_GE(written.size(), start + want);
  for (std::size_t i = 0; i < want; ++i)
    ASSERT_EQ(written[start + i], static_cast<float>(i)) << "sample " << i;
}

TEST(AudioOutput, SaysSoWhenThereIsNoDevice) {
  use_driver("no-such-driver");
  AudioOutput out = AudioOutput::open(std::make_shared<RampSource>());
  EXPECT_FALSE(out.running());
  EXPECT_EQ(out.failure(), "cannot start SDL (audio): Audio target 'no-such-driver' not available");
  EXPECT_EQ(out.buffer_frames(), 0);
  EXPECT_FALSE(AudioOutput{}.running());
}

}  // namespace
}  // namespace gw::engine
