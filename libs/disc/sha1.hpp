// libs/disc/sha1.hpp: SHA-1 (FIPS 180-4) over byte streams and whole files, on the CPU's SHA
// instructions where they exist and in portable code elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace gw::disc {

using Sha1Digest = std::array<std::uint8_t, 20>;

/// Which block function a hasher runs. `Auto` takes the CPU's SHA instructions when
/// `sha1_cpu_path_available()`, the portable code otherwise; `Cpu` on a CPU without them falls
/// back to the portable code too, so every choice gives the same digest everywhere.
enum class Sha1Engine { Auto, Portable, Cpu };

/// True when this CPU has the x86 SHA extensions (and SSE4.1) the fast path needs.
bool sha1_cpu_path_available();

/// Incremental SHA-1: update() any number of times, then finish() once.
class Sha1 {
 public:
  explicit Sha1(Sha1Engine engine = Sha1Engine::Auto);
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  Sha1Digest finish();

  using BlockFn = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

 private:
  BlockFn blocks_;
  std::array<std::uint32_t, 5> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_len_ = 0;
  std::uint64_t total_len_ = 0;
};

Sha1Digest sha1(std::span<const std::uint8_t> bytes, Sha1Engine engine = Sha1Engine::Auto);
Sha1Digest sha1(std::string_view text, Sha1Engine engine = Sha1Engine::Auto);

/// Two lower-case hex digits per byte, in order, leading zeros kept: 40 characters.
std::string sha1_hex(const Sha1Digest& digest);

/// True when `text` is exactly 40 lower-case hexadecimal digits (the form sha1_hex writes).
bool is_sha1_hex(std::string_view text);

/// The SHA-1 of a whole file as 40 lower-case hex digits, read 1 MiB at a time; the error is the
/// operating system's (opening or reading).
std::expected<std::string, std::error_code> disc_sha1_file(const std::filesystem::path& path,
                                                           Sha1Engine engine = Sha1Engine::Auto);

}  // namespace gw::disc
