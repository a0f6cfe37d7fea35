// testkit/tone.hpp: hearing what a sound test produced: how much of a signal is one tone
// (Goertzel's single-frequency transform), the channels of interleaved stereo, and the file SDL's
// disk audio driver writes (the raw f32 samples the device was given, no header).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace gw::testkit {

/// The share of the signal's power that lies in a tone of `hz`: about 1 for a pure tone of that
/// frequency, about 0 for silence or tones well away from it. `samples` is one channel at `rate`.
double tone_power(std::span<const float> samples, double hz, double rate = 44100.0);

/// Channel `channel` (0 left, 1 right) of interleaved stereo samples.
std::vector<float> stereo_channel(std::span<const float> interleaved, std::size_t channel);

/// The samples of a file written by SDL's disk driver (native-endian f32, left and right
/// alternating). A device writes silence until it starts pulling, so the file may begin with
/// zeros. A missing file, or one whose size is not whole samples, is an error naming the file.
std::expected<std::vector<float>, std::string> read_disk_audio(const std::filesystem::path& file);

}  // namespace gw::testkit
