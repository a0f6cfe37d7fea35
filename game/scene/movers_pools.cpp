// game/scene/movers_pools.cpp: the session's effects block laid out as the effect pools the
// builders read: little-endian game records, made afresh for each snapshot.
#include "scene/movers.hpp"

namespace gw::game {

namespace {

// Writes little-endian values into a byte range one after another.
class Writer {
 public:
  // The writer keeps only a view, so the caller's buffer must outlive it.
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
  // There is no bounds check: the writes made through one writer must add up to no more than its
  // range.
  void u8(std::uint8_t v) { out_[at_++] = v; }
  void u16(std::uint16_t v) {
    // Low byte first: 0x1234 is stored as 34 12. The wider and signed writers all end up here, and
    // the casts keep the bits, so -2 is stored as FE FF.
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void bytes(std::span<const std::uint8_t> v) {
    for (const std::uint8_t b : v) u8(b);
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

void put_particle(const sim::Particle& p, std::span<std::uint8_t> slot) {
  // The order and width of these writes are the slot's layout. Adding, removing or resizing one
  // moves every field after it.
  Writer w(slot);
  for (const std::int32_t v : p.pos) w.i32(v);
  for (const std::int32_t v : p.vel) w.i32(v);
  w.i32(p.fall);
  w.i32(p.link);
  w.u32(0);  // a word the simulation does not use
  w.i16(p.life);
  w.i16(p.width);
  w.i16(p.height);
  w.u16(p.flags);
  w.i16(p.angle);
  w.i16(p.spin);
  w.i16(p.base_width);
  w.i16(p.base_height);
  w.u8(p.look);
  w.u8(p.kind);
  w.u8(p.behaviour);
  w.u8(p.frames);
  w.u8(p.frame);
  w.bytes(p.colour);
  w.u8(p.prim);
  w.bytes(p.base_colour);
  w.u8(p.life_total);
}

}  // namespace

sim::ParticlePool particle_pool_of(const sim::EffectsBlock& fx) {
  sim::ParticlePool pool;
  pool.params = fx.kind_words;
  // Brings the words to the fixed count: a shorter list is filled up with zeros, a longer one is
  // cut.
  pool.params.resize(sim::PARTICLE_PARAMS, 0);
  const std::span<std::uint8_t> slots(pool.slots);
  for (std::size_t k = 0; k < sim::PARTICLE_SLOTS; ++k)
    put_particle(fx.particles[k],
                 slots.subspan(k * sim::PARTICLE_SLOT_SIZE, sim::PARTICLE_SLOT_SIZE));
  // The ring index and a zero word follow directly after the last slot.
  Writer tail(slots.subspan(sim::PARTICLE_SLOTS * sim::PARTICLE_SLOT_SIZE));
  tail.i32(fx.ring_index);
  tail.u32(0);
  return pool;
}

LineBlock line_block_of(const sim::EffectsBlock& fx) {
  // Starting from zeros leaves bytes the sparks do not reach at a known value.
  LineBlock block{};
  Writer w(block);
  w.u32(fx.spark_index);
  for (const auto& spark : fx.sparks) w.bytes(spark);
  return block;
}

EffectBlock effect_block_of(const sim::EffectsBlock& fx) {
  EffectBlock block{};
  Writer w(block);
  const sim::TyreMarkRing& ring = fx.tyres;
  for (const sim::TyreMark& m : ring.marks) {
    for (const auto& corner : m.corners)
      for (const std::int16_t v : corner) w.i16(v);
    for (const std::int32_t v : m.kart_pos) w.i32(v);
    w.bytes(m.fixed);
    // Written even though it is a filler by name, because the grey bytes after it depend on its
    // place.
    w.u8(m.zero);
    w.bytes(m.grey);
  }
  // The intensities form one run after all the marks, not part of each mark, and the ring index
  // comes last.
  for (const auto& wheels : ring.intensity) w.bytes(wheels);
  w.u8(ring.index);
  return block;
}

}  // namespace gw::game
