// testkit/course_scenery.hpp: the scenery of the test game's courses: a textured road round the
// race loop with striped verges, a tree, a sign pushed back in depth, a glowing post, a board
// moved through a special slot, a mirror course's kind-8 object, and a hill in the far layer; and the course RAW
// whose texture slots carry the road's checker (4-bit) and the verges' stripes (8-bit).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "testkit/bytes.hpp"
#include "testkit/dat.hpp"
#include "testkit/scene_fixture.hpp"

namespace gw::testkit {

/// The texture slots (RAW image kinds) of the road's checker and of the verges' stripes.
inline constexpr std::uint16_t COURSE_ROAD_SLOT = 28;
inline constexpr std::uint16_t COURSE_STRIPE_SLOT = 29;
/// The road checker's two colours and the stripes' two colours (RGB bytes of the RAW palette).
inline constexpr std::array<std::array<std::uint8_t, 3>, 2> COURSE_ROAD_COLOURS = {
    {{56, 56, 72}, {224, 200, 48}}};
inline constexpr std::array<std::array<std::uint8_t, 3>, 2> COURSE_STRIPE_COLOURS = {
    {{208, 40, 40}, {240, 240, 240}}};
/// The special slot of the moved board (past the breakable slots of every test course).
inline constexpr std::size_t COURSE_BOARD_SLOT = 14;
/// The road's inner and outer radius round the loop's centre (the karts run at radius 1500).
inline constexpr std::int32_t COURSE_ROAD_INNER = 1230;
inline constexpr std::int32_t COURSE_ROAD_OUTER = 1770;

/// Object indices (layer 0 ++ layer 1) of the scenery in a DAT it was added to.
struct CourseScenery {
  std::size_t road = 0;
  std::size_t verges = 0;
  std::size_t tree = 0;
  std::size_t sign = 0;
  std::size_t post = 0;
  std::size_t board = 0;  // a mover through COURSE_BOARD_SLOT
  // On a mirror course: an object without a model (kind 5) and the kind-8 object that shares
  // its descriptor, which makes the course a mirror course for the kart rigs.
  std::optional<std::size_t> mirror_base;
  std::optional<std::size_t> mirror;
  std::size_t hill = 0;  // layer 1
};

/// Whether the scenery marks the course as a mirror course.
enum class CourseMirror : std::uint8_t { Off, On };

/// Adds the scenery to a DAT round the race loop. Layer 0 objects are appended after the DAT's
/// own, so the DAT must not have layer 1 objects yet; the special slots grow to hold
/// COURSE_BOARD_SLOT when they are shorter.
CourseScenery add_course_scenery(DatBuilder& dat, CourseMirror mirror);

/// The scene course's RAW (every texture slot when `every_slot`) with the road and stripe slots'
/// images replaced: a 64 x 64 checker of 16-texel squares (4-bit) and 64 x 64 stripes 8 texels
/// wide (8-bit), each with its own palette; and the images of `more` in their slots.
Bytes course_scenery_raw(bool every_slot, std::span<const SceneRawImage> more = {});

}  // namespace gw::testkit
