// libs/engine/ecs/entity.hpp: entity handles (index + generation) and the world's change ticks.
#pragma once

#include <cstdint>
#include <functional>

namespace gw::engine {

/// A world's clock for change detection: every system run and every change outside a system
/// advances it. 64 bits, so it never wraps in the life of a process.
using Tick = std::uint64_t;

/// An entity: a slot index and the generation of that slot. A despawned entity's slot is reused
/// with the next generation, so a stale handle never reaches the new entity.
struct Entity {
  std::uint32_t index = UINT32_MAX;
  std::uint32_t generation = 0;

  /// The entity as one 64-bit number (generation in the high half); stable while it lives.
  constexpr std::uint64_t to_bits() const {
    return (std::uint64_t{generation} << 32) | std::uint64_t{index};
  }
  constexpr bool is_null() const { return index == UINT32_MAX; }
  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity a, Entity b) { return a.to_bits() <=> b.to_bits(); }
};

/// The handle that names no entity.
inline constexpr Entity NULL_ENTITY{};

}  // namespace gw::engine

template <>
struct std::hash<gw::engine::Entity> {
  std::size_t operator()(gw::engine::Entity e) const noexcept {
    return std::hash<std::uint64_t>{}(e.to_bits());
  }
};
