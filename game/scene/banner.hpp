// game/scene/banner.hpp: the waving banner: its meshes rebuilt when a new tick moves its wave,
// and in which views each span is drawn.
#pragma once

#include <cstdint>
#include <utility>

#include "assets/dat_banner.hpp"
#include "services/pose.hpp"

namespace gw::engine {
class World;
}

namespace gw::game {

/// The wave phases (A, B) of the tick counter n: i = n - 1 (0 for n of 0 or 1), A = (4013 +
/// 55 i) & 0xFFF, B = (1498 + 62 i) & 0xFFE.
std::pair<std::uint16_t, std::uint16_t> banner_phases(std::uint64_t tick);

/// The eye mask of a span with the faithful draw distance: 1 near player 1's eye, 2 near player
/// 2's, 3 near both, 0 near neither (eyes in record units, divided by 32 toward zero).
std::uint8_t banner_span_views(const assets::BannerLayout& spans, std::uint64_t span,
                               const RenderPose& pose);

/// Per frame, when the simulation changed RaceRes and the course has a banner: each banner mesh
/// replaced with the current tick's wave when its phases differ from the shown ones, and each
/// banner entity's eye mask and visibility set (written only when they differ).
void scene_banner_update(engine::World& world);

}  // namespace gw::game
