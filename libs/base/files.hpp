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

/// The most a text file of the program (settings, cue sheet, game.toml, disc-check cache) may
/// hold; no real one comes near it, and a link to an endless device stops here.
inline constexpr std::uint64_t TEXT_FILE_MAX = 1 << 20;

/// Errors of the whole-file readers that are not the operating system's.
enum class FileError { NotRegular = 1, TooLarge };
/// "not a regular file", "larger than 1 MiB".
const std::error_category& file_category();
std::error_code make_error_code(FileError e);

/// Reads a whole file. Only regular files are read: a folder is "Is a directory", a device,
/// pipe or socket is `FileError::NotRegular` (checked before anything is read, so a pipe with
/// no writer does not block). Other errors are the operating system's.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path);
/// As read_file, refusing more than TEXT_FILE_MAX bytes with `FileError::TooLarge`.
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

/// The operating system's text for an error code, as the game's "io: " messages show it
/// ("No such file or directory (os error 2)"); a FileError is its text alone.
std::string io_error_text(const std::error_code& ec);

}  // namespace gw::base

template <>
struct std::is_error_code_enum<gw::base::FileError> : std::true_type {};
