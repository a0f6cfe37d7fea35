// libs/sim/items/items.hpp: the race's item state: the four projectile slots, the pickup list
// with its counts, and the PlayStation memory images of slots (72 bytes) and pickups (32 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gw::sim::items {

inline constexpr std::size_t SLOT_IMAGE_SIZE = 72;
inline constexpr std::size_t RECORD_IMAGE_SIZE = 32;
inline constexpr std::size_t ITEM_SLOT_COUNT = 4;
inline constexpr std::size_t PICKUP_COUNT = 192;
inline constexpr std::size_t MARK_WORD_COUNT = 50;  // two per character

// Where the game keeps the item state in its RAM.
inline constexpr std::uint32_t SLOTS_ADDR = 0x800DDC50;
inline constexpr std::uint32_t RECORDS_ADDR = 0x800E1B70;
inline constexpr std::uint32_t WORDS_ADDR = 0x800E02C0;
inline constexpr std::uint32_t BOX_COUNT_ADDR = 0x800B0B60;
inline constexpr std::uint32_t CHARGE_COUNT_ADDR = 0x800B0A52;
inline constexpr std::uint32_t TOKEN_COUNT_ADDR = 0x800B0EBC;
inline constexpr std::uint32_t SPECIAL_COUNT_ADDR = 0x800B0B98;
inline constexpr std::uint32_t EXTRA_COUNT_ADDR = 0x800B0A58;
inline constexpr std::uint32_t NEXT_SLOT_ADDR = 0x800B07E0;
inline constexpr std::uint32_t SPECIAL_KIND_ADDR = 0x800B07F4;
inline constexpr std::uint32_t SPECIAL_TIMER_ADDR = 0x800B07F6;
inline constexpr std::uint32_t SPECIAL_USER_ADDR = 0x800B0E95;
inline constexpr std::uint32_t BLINK_ADDR = 0x800B07B0;
inline constexpr std::uint32_t ANGLES_ADDR = 0x800B0B90;

// Flag bits of a projectile (the weapon kind's flag word).
inline constexpr std::uint16_t ITEM_LOBBED = 0x0001;
inline constexpr std::uint16_t ITEM_REFLECT = 0x0004;
inline constexpr std::uint16_t ITEM_WALL_BOUNCE = 0x0008;
inline constexpr std::uint16_t ITEM_GRAVITY = 0x0010;
inline constexpr std::uint16_t ITEM_ROLLS = 0x0020;
inline constexpr std::uint16_t ITEM_HOPS = 0x0040;
inline constexpr std::uint16_t ITEM_HOVER = 0x0080;
inline constexpr std::uint16_t ITEM_SEEK_PATH = 0x0100;
inline constexpr std::uint16_t ITEM_TRAIL = 0x0200;
inline constexpr std::uint16_t ITEM_CHIRP = 0x0400;

inline constexpr std::uint8_t NO_WEAPON = 255;

/// One projectile slot. Coordinates are world units, y down.
struct ItemSlot {
  std::array<std::int32_t, 3> position{};  // image 0
  std::array<std::int32_t, 3> velocity{};  // image 12, added once per VBlank
  std::int32_t floor_y = 0;                // image 24
  std::int32_t target_x = 0;               // image 28
  std::int32_t target_z = 0;               // image 32
  std::int32_t chase_x = 0;                // image 36
  std::int32_t chase_z = 0;                // image 40
  std::uint8_t owner = 0;                  // image 44: launching kart's list index
  std::uint8_t spare_45 = 0;
  bool active = false;             // image 46
  std::uint8_t floor_latch = 0;    // image 47
  std::uint8_t ceiling_latch = 0;  // image 48
  std::uint8_t spare_49 = 0;
  std::int8_t path_direction = 0;   // image 50: 1 forward, -1 backward
  std::uint8_t on_ground = 0;       // image 51
  std::uint16_t flags = 0;          // image 52
  std::int16_t age = 0;             // image 54, VBlanks
  std::int16_t lifetime = 0;        // image 56, VBlanks
  std::int16_t spin_angle = 0;      // image 58
  std::int16_t spin_rate = 0;       // image 60
  std::int16_t path_segment = -1;   // image 62: -1 no path
  std::int16_t path_point = 0;      // image 64
  std::int16_t sound_cooldown = 0;  // image 66
  std::uint32_t floor_face = 0;     // image 68: face address, 0 none
  bool operator==(const ItemSlot&) const = default;
};

// Pickup states.
inline constexpr std::uint16_t PICKUP_EMPTY = 0;
inline constexpr std::uint16_t PICKUP_SHOWN = 1;
inline constexpr std::uint16_t PICKUP_HIDDEN = 2;
inline constexpr std::uint16_t PICKUP_SHRINKING = 3;
inline constexpr std::uint16_t PICKUP_GROWING = 4;

/// One pickup of the course (boxes 0..47, challenge objects 48..63, charges 64..191).
struct Pickup {
  std::int32_t x = 0;       // world units / 32
  std::int32_t z = 0;       // world units / 32
  std::int32_t y = 0;       // world units
  std::int32_t rest_y = 0;  // world units
  std::int32_t vy = 0;      // per VBlank, positive down
  std::uint16_t state = PICKUP_EMPTY;
  std::int16_t size = 0;  // 128 full size
  std::int16_t speed = 0;
  std::int16_t timer = 0;
  std::array<std::uint8_t, 2> spare{};
  std::uint8_t burst = 0;  // sparkles still to throw
  std::uint8_t kind = 0;   // colour of a charge pickup's sparkles, 0..3
  bool operator==(const Pickup&) const = default;
};

/// The race's whole item state: what the RAM image and the comparison tools see.
struct ItemState {
  std::vector<Pickup> pickups = std::vector<Pickup>(PICKUP_COUNT);
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(MARK_WORD_COUNT);
  std::vector<std::array<std::uint8_t, 16>> item_events;
  std::array<ItemSlot, ITEM_SLOT_COUNT> slots{};
  std::uint8_t box_count = 0;
  std::uint8_t charge_count = 0;
  std::uint8_t token_count = 0;    // g: 10 with challenge objects
  std::uint8_t special_count = 0;  // L: 1 with challenge objects
  std::uint8_t extra_count = 0;
  std::uint8_t next_slot = 0;  // 0..3, the slot the next launch takes
  std::uint8_t special_kind = 255;
  std::int16_t special_timer = 0;
  std::uint8_t special_user = 0;
  std::array<std::uint8_t, 4> blink{};  // toggle A, countdown A, toggle B, countdown B
  std::array<std::uint16_t, 4> angles{};
  bool operator==(const ItemState&) const = default;
};

// Challenge bits.
inline constexpr std::uint8_t CHALLENGE_ALL_TOKENS = 0x04;
inline constexpr std::uint8_t CHALLENGE_ALL_BOXES = 0x08;
inline constexpr std::uint8_t CHALLENGE_ALL_CHARGES = 0x10;
inline constexpr std::uint8_t CHALLENGE_SPECIAL = 0x20;
inline constexpr std::uint8_t CHALLENGE_CAUGHT = 0x40;  // the record kart caught (kart contact)
inline constexpr std::uint8_t CHALLENGE_FINAL = 0x80;

/// The race's challenge bookkeeping; the race's `time_limit_on` says whether one runs.
struct ChallengeState {
  std::uint8_t bits = 0;  // CHALLENGE_* won so far
  std::uint8_t event_code = 0;
  std::array<std::uint8_t, 2> hold{};  // collection stops while hold[0] != 0 and hold[1] == 1
  bool operator==(const ChallengeState&) const = default;
};

/// The flag word of weapon kind 0..3; another kind throws TickFault (index out of bounds).
std::uint16_t weapon_flag_word(std::uint8_t kind);

/// VBlanks a projectile with `flags` lives: 300 rolling, else 180 lobbed, else 240 seeking,
/// else 120.
std::int16_t item_lifetime(std::uint16_t flags);

/// The slot held in a 72-byte image; any non-zero active byte is active. Fewer than 72 bytes
/// throws TickFault "range end index 72 out of range for slice of length {len}".
ItemSlot items_slot_parse(std::span<const std::uint8_t> image);

/// Writes the slot's 72-byte image (active as 0 or 1); same length rule.
void items_slot_decode(const ItemSlot& slot, std::span<std::uint8_t> image);

/// Writes the pickup's 32-byte image (x, y, z order); same length rule with 32.
void items_record_decode(const Pickup& pickup, std::span<std::uint8_t> image);

/// The title comparison's starting item state: blink word 0x0F000100, next slot 1, and the four
/// remembered slots; everything else stays as it is.
void items_new(ItemState& items);

/// Each tick's blink step: both countdowns lowered by `vblanks` as signed bytes; one at 0 or
/// below restarts from `next_byte() / 16 + 7` and its toggle becomes (NOT toggle) AND 1.
template <typename NextByte>
void items_blink_step(std::array<std::uint8_t, 4>& blink, std::uint32_t vblanks,
                      NextByte&& next_byte) {
  for (std::size_t t = 0; t < 4; t += 2) {
    const auto left =
        static_cast<std::int8_t>(static_cast<std::uint8_t>(blink[t + 1] - vblanks));
    blink[t + 1] = static_cast<std::uint8_t>(left);
    if (left <= 0) {
      const std::uint8_t b = next_byte();
      blink[t + 1] = static_cast<std::uint8_t>(b / 16 + 7);
      blink[t] = static_cast<std::uint8_t>(~blink[t] & 1u);
    }
  }
}

}  // namespace gw::sim::items
