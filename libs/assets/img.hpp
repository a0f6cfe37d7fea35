// libs/assets/img.hpp: the program's image writer: an RGBA frame to the bytes of a PNG file, the
// image data kept uncompressed in zlib stored blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::assets {

/// Why a frame could not be encoded.
struct PngError {
  std::string msg;
  bool operator==(const PngError&) const = default;
};

/// The PNG file for a `width` × `height` frame of R, G, B, A bytes per pixel, rows top to bottom.
/// Errors: "image size {w}x{h} is empty",
/// "pixel buffer of {n} bytes does not match a {w}x{h} RGBA image" and, for frames past
/// 2 GiB, "a {w}x{h} image needs {n} bytes of image data, more than one PNG chunk holds".
std::expected<std::vector<std::uint8_t>, PngError> png_encode_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

/// Appends one chunk: length (u32 BE), the 4-byte type, the data, CRC-32 of type and data (BE).
void png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data);

}  // namespace gw::assets
