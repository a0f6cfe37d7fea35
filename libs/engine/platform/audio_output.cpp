// libs/engine/platform/audio_output.cpp: the SDL audio device and its pull callback.
#include "engine/platform/audio_output.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include "base/log.hpp"
#include "engine/platform/sdl.hpp"

namespace gw::engine {
namespace {

// About 23 ms: short enough for sound effects to follow the picture.
constexpr int BUFFER_FRAMES = 1024;

}  // namespace

struct AudioOutput::Device {
  SdlSubsystems audio;
  std::shared_ptr<AudioSource> source;
  SDL_AudioDeviceID id = 0;
  int frames = 0;

  static void SDLCALL callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Device*>(user);
    // The device was opened for f32 with no changes allowed, so SDL hands us whole floats.
    const auto count = static_cast<std::size_t>(len) / sizeof(float);
    self->source->fill(std::span<float>{reinterpret_cast<float*>(stream), count});
  }
};

AudioOutput AudioOutput::open(std::shared_ptr<AudioSource> source) {
  AudioOutput out;
  auto audio = SdlSubsystems::init(Subsystem::Audio);
  if (!audio) {
    out.failure_ = audio.error();
    spdlog::warn("audio: no output ({})", out.failure_);
    return out;
  }
  auto device = std::make_unique<Device>(Device{std::move(*audio), std::move(source), 0, 0});
  SDL_AudioSpec want{};
  want.freq = AUDIO_SAMPLE_RATE;
  want.format = AUDIO_F32SYS;
  want.channels = AUDIO_CHANNELS;
  want.samples = BUFFER_FRAMES;
  want.callback = &Device::callback;
  want.userdata = device.get();
  SDL_AudioSpec have{};
  device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->id == 0) {
    out.failure_ = fmt::format("cannot open the audio device: {}", sdl_error());
    spdlog::warn("audio: no output ({})", out.failure_);
    return out;
  }
  device->frames = have.samples;
  spdlog::info("audio: device open on {}, {} Hz, {} channels, {} frames a buffer",
               SDL_GetCurrentAudioDriver(), have.freq, have.channels, have.samples);
  SDL_PauseAudioDevice(device->id, 0);
  out.device_ = std::move(device);
  return out;
}

AudioOutput::AudioOutput() = default;

AudioOutput::AudioOutput(AudioOutput&& other) noexcept
    : device_{std::move(other.device_)}, failure_{std::move(other.failure_)} {}

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
  if (this != &other) {
    if (device_) SDL_CloseAudioDevice(device_->id);
    device_ = std::move(other.device_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

AudioOutput::~AudioOutput() {
  if (!device_) return;
  // Closing joins the device thread, so the source outlives its last fill().
  SDL_CloseAudioDevice(device_->id);
  spdlog::info("audio: device closed");
}

int AudioOutput::buffer_frames() const { return device_ ? device_->frames : 0; }

}  // namespace gw::engine
