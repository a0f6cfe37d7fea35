// game/karts/fxframe.cpp: the per-frame effect geometry of live races and capture runs.
#include "karts/fxframe.hpp"

namespace gw::game {

std::int32_t fx_lerp_i32(std::int32_t a, std::int32_t, float) { return a; }

FxEnds fx_ends(const FrameCache&, const LookaheadFrame*, bool) { return {}; }

MoversFrame fx_blend(const MoversFrame& from, const MoversFrame&, float) { return from; }

const sim::PsMem& fx_write_ram(FrameCache& cache, const MoversFrame&, FxEnds, float) {
  if (!cache.ram_from)
    cache.ram_from = sim::mem_new(std::vector<std::uint8_t>(sim::MEM_RAM_SIZE),
                                  std::vector<std::uint8_t>(sim::MEM_SCRATCH_SIZE));
  return *cache.ram_from;
}

void effects_build_frame(engine::World&) {}

std::optional<sim::PsMem> effects_capture_ram(const CaptureFrames&, std::uint64_t) {
  return std::nullopt;
}

std::uint8_t fx_capture_scene_of(const FxTables&, const sim::PsMem&, bool, FxScene&) { return 0; }

void effects_capture_scene(engine::World&) {}

}  // namespace gw::game
