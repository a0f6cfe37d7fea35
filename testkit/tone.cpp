// testkit/tone.cpp: tone power, stereo channels and the disk driver's file.
#include "testkit/tone.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace gw::testkit {

// Measures a tone by running one resonator over the samples and dividing its power by the signal's
// total energy, so loudness cancels out. The other two functions prepare its input: one reads the
// raw file into floats, the other picks one channel from them.
double tone_power(std::span<const float> samples, double hz, double rate) {
  if (samples.empty()) return 0.0;
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0;
  double s2 = 0.0;
  double energy = 0.0;
  for (const float x : samples) {
    // The resonator needs only its last two states, and s2 must take the old s1 before s1 is
    // replaced.
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double{x} * x;
  }
  // Any non-zero sample keeps the sum above zero, so this catches pure silence only.
  if (energy == 0.0) return 0.0;
  // |X|² of the bin; a sine of amplitude A over N samples gives A²N²/4 against an energy of A²N/2.
  const double bin = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const auto n = static_cast<double>(samples.size());
  // For a pure sine this is 2 * (A²N²/4) / (N * A²N/2) = 1.
  return 2.0 * bin / (n * energy);
}

std::vector<float> stereo_channel(std::span<const float> interleaved, std::size_t channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / 2);
  // With an odd number of samples, the last one goes to channel 0.
  for (std::size_t i = channel; i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
  return out;
}

std::expected<std::vector<float>, std::string> read_disk_audio(const std::filesystem::path& file) {
  std::ifstream in{file, std::ios::binary};
  if (!in) return std::unexpected(fmt::format("disk audio {}: cannot open", file.string()));
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // Only whole floats are required, not whole left and right pairs.
  if (bytes.size() % sizeof(float) != 0)
    return std::unexpected(fmt::format("disk audio {}: {} bytes are not whole samples",
                                       file.string(), bytes.size()));
  std::vector<float> samples(bytes.size() / sizeof(float));
  // Copying bytes avoids reading a char buffer through a float pointer; an empty vector's data()
  // may be null, so it is skipped.
  if (!bytes.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

}  // namespace gw::testkit
