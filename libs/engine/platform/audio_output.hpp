// libs/engine/platform/audio_output.hpp: the one audio device. SDL's device thread pulls
// interleaved stereo f32 samples at 44100 Hz from the game's source; without a device the output
// says so and the game runs silent, as with audio switched off.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace gw::engine {

inline constexpr int AUDIO_SAMPLE_RATE = 44100;
inline constexpr int AUDIO_CHANNELS = 2;

/// What the device plays. fill() runs on the device's thread: it must fill the whole span (left,
/// right, left, right …) and must never wait on a lock the game thread holds.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void fill(std::span<float> interleaved) = 0;
};

class AudioOutput {
 public:
  /// Opens the default device and starts pulling from `source`. Never fails: when no device
  /// runs, running() is false and failure() says why ("cannot start SDL (audio): …",
  /// "cannot open the audio device: …").
  static AudioOutput open(std::shared_ptr<AudioSource> source);
  /// An output that never ran (audio switched off).
  AudioOutput();

  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) noexcept;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  /// Stops the device; returns once the callback has finished for good.
  ~AudioOutput();

  bool running() const { return device_ != nullptr; }
  const std::string& failure() const { return failure_; }
  /// The device's buffer, in frames (one frame = one sample per channel); 0 when not running.
  int buffer_frames() const;

 private:
  struct Device;
  std::unique_ptr<Device> device_;
  std::string failure_;
};

}  // namespace gw::engine
