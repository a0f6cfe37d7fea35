// libs/engine/render/assets.cpp: soundness checks of meshes and images before upload.
#include "engine/render/assets.hpp"

#include <fmt/format.h>

namespace gw::engine::render {

// Checks mesh and image data for consistency and returns a message for the first problem found, or
// nothing. Meshes are checked by attribute counts, then index count, then each index. Images go
// through the same halving of width and height twice, first to limit the number of levels and then
// to check each level's byte count.
std::optional<std::string> mesh_problem(const Mesh& mesh) {
  const std::size_t n = mesh.positions.size();
  const auto attr = [&](std::size_t count, const char* what) -> std::optional<std::string> {
    // Zero means that the attribute is left out, which is allowed; a partly filled one is not.
    if (count != 0 && count != n)
      return fmt::format("mesh has {} positions but {} {}", n, count, what);
    return std::nullopt;
  };
  if (auto p = attr(mesh.normals.size(), "normals")) return p;
  if (auto p = attr(mesh.uvs.size(), "uvs")) return p;
  if (auto p = attr(mesh.colors.size(), "colours")) return p;
  if (mesh.indices.size() % 3 != 0)
    return fmt::format("mesh has {} indices, not a multiple of 3", mesh.indices.size());
  for (std::size_t i = 0; i < mesh.indices.size(); ++i)
    if (mesh.indices[i] >= n)
      return fmt::format("index {} at position {} is outside {} vertices", mesh.indices[i], i, n);
  return std::nullopt;
}

std::optional<std::string> image_problem(const Image& image) {
  if (image.width == 0 || image.height == 0)
    return fmt::format("image is {}x{}", image.width, image.height);
  if (image.mips.empty()) return std::string("image has no mip levels");
  std::uint32_t w = image.width, h = image.height;
  std::size_t max_levels = 1;
  // Each pass adds a level until both sides are 1: 5x2 becomes 2x1, then 1x1, so three levels at
  // most.
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++max_levels;
  }
  if (image.mips.size() > max_levels)
    return fmt::format("image {}x{} has {} mip levels, at most {}", image.width, image.height,
                       image.mips.size(), max_levels);
  w = image.width;
  h = image.height;
  for (std::size_t i = 0; i < image.mips.size(); ++i) {
    // Widened before multiplying so that large sizes don't wrap at 32 bits; a 4x2 level needs 32
    // bytes.
    const std::size_t want = std::size_t{w} * h * 4;
    if (image.mips[i].size() != want)
      return fmt::format("mip {} has {} bytes, expected {} for {}x{}", i, image.mips[i].size(),
                         want, w, h);
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  return std::nullopt;
}

}  // namespace gw::engine::render
