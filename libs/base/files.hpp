// libs/base/files.hpp: whole-file reads and the one atomic writer every rewritten file goes
// through (written under a temporary name beside the target, then moved over it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gw::base {

/// Reads a whole file. The error is the operating system's.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path);
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

/// Writes `bytes` to `path` by writing `path` with its extension replaced by `tmp_ext`
/// (save.bin → save.bin.tmp when tmp_ext is "bin.tmp"), flushing it and renaming it over `path`.
/// On failure the temporary file is removed and `path` is left as it was.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::string_view tmp_ext);
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view text,
                                                       std::string_view tmp_ext);

/// The operating system's text for an error code, as the game's "io: " messages show it.
std::string io_error_text(const std::error_code& ec);

}  // namespace gw::base
