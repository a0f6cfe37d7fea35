// libs/sim/particles.hpp: the session's effects block (the 64-slot particle ring with its kind
// table, the spark ring and the tyre-mark ring), the spawn operation every actor throws
// particles with, the per-tick particle update, sparks and the tyre marks of skidding wheels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/tables.hpp"

namespace gw::sim {

struct RaceContext;

inline constexpr std::size_t PARTICLE_SLOTS = 64;
inline constexpr std::size_t PARTICLE_KINDS = 41;
/// File offset of the particle kind words in the PS-X EXE file (PlayStation 0x800ACFFC).
inline constexpr std::size_t PARTICLE_KINDS_FILE_OFFSET = 0x9D7FC;
inline constexpr std::size_t SPARK_SLOTS = 32;
inline constexpr std::size_t SPARK_SIZE = 32;
inline constexpr std::size_t SPARK_LIFE_BYTE = 24;

struct Particle {
  Point3 pos{};
  Point3 vel{};
  std::int32_t fall = 0;
  std::int32_t link = 0;
  std::int16_t life = 0;  // VBlanks left; 0 free or ended
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::uint16_t flags = 0;
  std::int16_t angle = 0;
  std::int16_t spin = 0;
  std::int16_t base_width = 0;
  std::int16_t base_height = 0;
  std::uint8_t look = 0;  // 0 marks a free slot
  std::uint8_t kind = 0;
  std::uint8_t behaviour = 0;
  std::uint8_t frames = 0;
  std::uint8_t frame = 0;
  std::array<std::uint8_t, 3> colour{};
  std::uint8_t prim = 0;
  std::array<std::uint8_t, 3> base_colour{};
  std::uint8_t life_total = 0;
  bool operator==(const Particle&) const = default;
};

inline constexpr std::size_t TYRE_MARK_SLOTS = 32;
inline constexpr std::size_t TYRE_KARTS = 8;
inline constexpr std::size_t TYRE_WHEELS = 8;
inline constexpr std::uint8_t TYRE_INTENSITY_MAX = 85;
/// The fixed bytes of every tyre mark, after the kart position.
inline constexpr std::array<std::uint8_t, 12> TYRE_MARK_BYTES = {0x0F, 0x0F, 0x02, 0x02, 0x40, 0x00,
                                                                 0x01, 0x00, 0x14, 0x00, 0x80, 0x01};

/// One tyre-mark quad: corners relative to the kart position.
struct TyreMark {
  std::array<std::array<std::int16_t, 3>, 4> corners{};
  Point3 kart_pos{};
  std::array<std::uint8_t, 12> fixed{};
  std::uint8_t zero = 0;
  std::array<std::uint8_t, 3> grey{};
  bool operator==(const TyreMark&) const = default;
};

/// The tyre-mark ring with the skid intensity of each wheel of the first 8 karts.
struct TyreMarkRing {
  std::array<TyreMark, TYRE_MARK_SLOTS> marks{};
  std::array<std::array<std::uint8_t, TYRE_WHEELS>, TYRE_KARTS> intensity{};
  std::uint8_t index = 0;  // the slot written next
  bool operator==(const TyreMarkRing&) const = default;
};

/// The session's effects block.
struct EffectsBlock {
  std::vector<std::uint32_t> kind_words;  // 41 words: look, frames, flags low byte, behaviour
  std::array<Particle, PARTICLE_SLOTS> particles{};
  std::int32_t ring_index = 0;  // the slot written last
  std::uint16_t pulse_a = 0;
  std::uint16_t pulse_b = 0;
  std::array<std::array<std::uint8_t, SPARK_SIZE>, SPARK_SLOTS> sparks{};
  std::uint8_t spark_index = 0;
  TyreMarkRing tyres;
  bool operator==(const EffectsBlock&) const = default;
};

/// The pool's parameter words are the particle kind words.
inline constexpr std::size_t PARTICLE_PARAMS = PARTICLE_KINDS;
/// Bytes of one slot of the particle pool, in the pool's own field order: nine u32 words (0..35),
/// six i16 (36..47), the side record's two i16 (48..51), eight u8 (52..59), four u8 (60..63),
/// the side record's four u8 (64..67).
inline constexpr std::size_t PARTICLE_SLOT_SIZE = 68;
/// The 64 slots, then two u32 words: the pool's trailing word and a zero word.
inline constexpr std::size_t PARTICLE_POOL_BYTES = PARTICLE_SLOTS * PARTICLE_SLOT_SIZE + 8;
static_assert(PARTICLE_POOL_BYTES == 4360);

/// The particle pool the effects renderer draws from: the particle parameter words of the
/// executable and the slot memory, little-endian.
struct ParticlePool {
  std::vector<std::uint32_t> params;  // PARTICLE_PARAMS words
  std::array<std::uint8_t, PARTICLE_POOL_BYTES> slots{};
  bool operator==(const ParticlePool&) const = default;
};

/// A pool with the 41 parameter words read from `exe_file` (the whole PS-X EXE file) at
/// PARTICLE_KINDS_FILE_OFFSET and every slot byte zero. A file that ends before the last word
/// throws base::TickFault "index out of bounds: the len is {file size} but the index is {first
/// missing byte}".
ParticlePool particles_new(std::span<const std::uint8_t> exe_file);

/// Little-endian u32 words of bytes [from, from + 4 n); the caller has checked the range.
std::vector<std::uint32_t> particles_read_words(std::span<const std::uint8_t> bytes,
                                                std::size_t from, std::size_t n);

/// A particle to throw.
struct ParticleSpawn {
  Point3 pos{};
  Point3 vel{};
  std::int32_t fall = 0;
  std::int32_t angle = 0;
  std::int32_t spin = 0;
  std::uint8_t kind = 0;
  std::array<std::int32_t, 3> colour{};  // the low byte of each is kept
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t life = 0;
};

/// Writes the particle into the slot after the ring index (63 wraps to 0), which becomes the
/// ring index. Nothing happens without an effects block or with a width or height of 0.
void particles_spawn(EffectsBlock* fx, const ParticleSpawn& p);

/// particles_spawn into the race's effects block, the particle given field by field.
void particles_throw(RaceContext& race, const Point3& pos, const Point3& vel, std::int32_t fall,
                     std::int32_t angle, std::int32_t spin, std::uint8_t kind,
                     const std::array<std::int32_t, 3>& colour, std::int32_t w, std::int32_t h,
                     std::int32_t life);

/// Steps every live particle by `vblanks` VBlanks: life, motion, animation frame, colour and size
/// by its behaviour. Particles whose life runs out this tick still move and change, and read as
/// free afterwards. `sine` is the sine table (the pulse behaviour's sizes).
void particles_tick(EffectsBlock& fx, std::uint32_t vblanks, std::span<const std::int16_t> sine);

/// How sparks are thrown: mode 0 adds (sx, sz) to the x and z velocities, mode 1 throws them
/// upwards, any other mode downwards.
struct SparkMode {
  std::uint8_t mode = 0;
  std::int32_t sx = 0;
  std::int32_t sz = 0;
};

/// Three sparks at `pos` with random velocities from the executable's table (the bytes are
/// drawn even without an effects block). With `extra` one more table byte is drawn and
/// returned (a projectile's spin rate).
std::optional<std::uint8_t> particles_sparks(RaceContext& race, const ExeText& exe,
                                             const Point3& pos, const SparkMode& mode, bool extra);

/// The kart matrix (record 396..413) applied to (x, 0, z), each result kept to 16 bits. A record
/// shorter than 414 bytes stops the tick (index fault).
std::array<std::int16_t, 3> kart_local_to_world(std::span<const std::uint8_t> record,
                                                std::int32_t x, std::int32_t z);

/// The skid intensities and tyre marks of kart `kart` (0 the player, then list position + 1;
/// karts past the eighth share the eighth's intensities) for a tick of `vblanks` VBlanks, from
/// its record bytes. A record too short for a field read stops the tick (index fault).
void particles_kart_emitters(TyreMarkRing& ring, std::size_t kart,
                             std::span<const std::uint8_t> record, std::uint32_t vblanks,
                             const WorldTables& tables);

}  // namespace gw::sim
