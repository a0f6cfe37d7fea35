// testkit/save_file.hpp: the save file gw-mkdisc writes beside the test disc: a new game in which
// one course of the disc is open in the course browser.
#pragma once

#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// The save.bin of a new game on the test disc (the form sim::save_file_write gives) with the
/// slot of course `id` open and, when that slot lies in world 7 or 8, the world listed (bit 0 or
/// bit 1 of byte 297). An `id` that stands in no cell of the world table opens nothing.
Bytes save_with_course_open(std::uint8_t id);

}  // namespace gw::testkit
