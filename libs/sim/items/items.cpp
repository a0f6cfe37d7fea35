// libs/sim/items/items.cpp: item slot and pickup images in the game's memory layout.
#include "sim/items/items.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/fault.hpp"
#include "sim/fixed.hpp"

namespace gw::sim::items {

namespace {

// Passes when the buffer holds at least n bytes; extra bytes are ignored. Callers run it before
// touching any field, so the fixed offsets after it need no further checks. A 70-byte span with n
// = 72 faults with "range end index 72 out of range for slice of length 70".
void need(std::size_t len, std::size_t n) {
  if (len < n)
    base::tick_fault(fmt::format("range end index {} out of range for slice of length {}", n, len));
}

using base::le_i16, base::le_i32, base::le_u32, base::put_le16, base::put_le32;

// Indexed by weapon kind. 0x001D is lobbed, reflect, wall bounce and gravity; 0x0280 is hover and
// trail; 0x0588 is wall bounce, hover, seek path and chirp; 0x0078 is wall bounce, gravity, rolls
// and hops. Through item_lifetime these give 180, 120, 240 and 300 VBlanks.
constexpr std::array<std::uint16_t, 4> FLAG_WORDS{0x001D, 0x0280, 0x0588, 0x0078};

// The slots as the game's title screen left them when the comparison recording starts.
constexpr std::array<std::array<std::uint8_t, SLOT_IMAGE_SIZE>, ITEM_SLOT_COUNT> TITLE_SLOTS{{
    {0xeb, 0x79, 0x02, 0x00, 0xc4, 0x0a, 0x01, 0x00, 0x9c, 0xcf, 0x08, 0x00, 0x54, 0xfc, 0xff,
     0xff, 0x08, 0x00, 0x00, 0x00, 0x6f, 0xf0, 0xff, 0xff, 0x9e, 0x2b, 0x01, 0x00, 0x20, 0x00,
     0x03, 0x00, 0xa0, 0xf5, 0x0a, 0x00, 0x33, 0x40, 0x03, 0x00, 0x32, 0x18, 0x0c, 0x00, 0x05,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x02, 0x36, 0x00, 0x78, 0x00, 0xd0, 0x0d,
     0x40, 0x00, 0x2e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x28, 0xa4, 0x18, 0x80},
    {0xa1, 0xb6, 0x00, 0x00, 0x95, 0xb9, 0x00, 0x00, 0x30, 0xff, 0x09, 0x00, 0x12, 0xf0, 0xff,
     0xff, 0xcd, 0xfa, 0xff, 0xff, 0x7e, 0x01, 0x00, 0x00, 0x76, 0xda, 0x00, 0x00, 0x20, 0x20,
     0x01, 0x00, 0x60, 0x27, 0x0a, 0x00, 0x39, 0xf5, 0x01, 0x00, 0x58, 0xe1, 0x09, 0x00, 0x04,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x02, 0x14, 0x00, 0x78, 0x00, 0x40, 0x07,
     0xc0, 0xff, 0x2e, 0x00, 0x07, 0x00, 0x00, 0x00, 0x28, 0xc1, 0x18, 0x80},
    {0xa0, 0xaa, 0xfd, 0xff, 0x34, 0x62, 0x00, 0x00, 0x3d, 0xbe, 0x09, 0x00, 0xc2, 0xff, 0xff,
     0xff, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x00, 0x34, 0x62, 0x00, 0x00, 0x20, 0x0f,
     0xfe, 0xff, 0x80, 0xdf, 0x09, 0x00, 0xe0, 0x94, 0xff, 0xff, 0xab, 0xbd, 0x09, 0x00, 0x01,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x78, 0x00, 0x92, 0x00, 0x2c, 0x01, 0xd0, 0x01,
     0x40, 0x00, 0x1e, 0x00, 0x06, 0x00, 0x00, 0x00, 0x38, 0xee, 0x18, 0x80},
    {0x12, 0xb2, 0x02, 0x00, 0xa0, 0x2a, 0x01, 0x00, 0x1a, 0xb4, 0x09, 0x00, 0x05, 0x02, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x2a, 0x01, 0x00, 0xa0, 0xcf,
     0xfe, 0xff, 0xa0, 0xec, 0x09, 0x00, 0x20, 0x85, 0x00, 0x00, 0x72, 0xb3, 0x09, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x78, 0x00, 0x2e, 0x01, 0x2c, 0x01, 0xc0, 0x05,
     0xc0, 0xff, 0x1e, 0x00, 0x05, 0x00, 0x00, 0x00, 0x48, 0xc5, 0x18, 0x80},
}};

}  // namespace

std::uint16_t weapon_flag_word(std::uint8_t kind) {
  return table_at(std::span<const std::uint16_t>(FLAG_WORDS), kind);
}

// The first matching flag wins, so the order of the tests matters for a word that carries several:
// 0x0021, rolling and lobbed, gives 300.
std::int16_t item_lifetime(std::uint16_t flags) {
  if (flags & ITEM_ROLLS) return 300;
  if (flags & ITEM_LOBBED) return 180;
  if (flags & ITEM_SEEK_PATH) return 240;
  return 120;
}

ItemSlot items_slot_parse(std::span<const std::uint8_t> b) {
  need(b.size(), SLOT_IMAGE_SIZE);
  ItemSlot s;
  // Position fills bytes 0 to 11 and velocity bytes 12 to 23, one little-endian word per axis.
  for (std::size_t i = 0; i < 3; ++i) {
    s.position[i] = le_i32(b, 4 * i);
    s.velocity[i] = le_i32(b, 12 + 4 * i);
  }
  s.floor_y = le_i32(b, 24);
  s.target_x = le_i32(b, 28);
  s.target_z = le_i32(b, 32);
  s.chase_x = le_i32(b, 36);
  s.chase_z = le_i32(b, 40);
  s.owner = b[44];
  // The spare bytes are carried along so that parsing an image and writing it back does not lose
  // them.
  s.spare_45 = b[45];
  // Only zero or non-zero survives here: an image byte of 2 is written back as 1, so that byte may
  // differ after a round trip.
  s.active = b[46] != 0;
  s.floor_latch = b[47];
  s.ceiling_latch = b[48];
  s.spare_49 = b[49];
  // The signed cast turns byte 0xFF into -1, the backward direction.
  s.path_direction = static_cast<std::int8_t>(b[50]);
  s.on_ground = b[51];
  s.flags = static_cast<std::uint16_t>(le_i16(b, 52));
  s.age = le_i16(b, 54);
  s.lifetime = le_i16(b, 56);
  s.spin_angle = le_i16(b, 58);
  s.spin_rate = le_i16(b, 60);
  s.path_segment = le_i16(b, 62);
  s.path_point = le_i16(b, 64);
  s.sound_cooldown = le_i16(b, 66);
  s.floor_face = le_u32(b, 68);
  return s;
}

// Mirror of items_slot_parse: each offset and width must match there, or a slot changes on its way
// through an image. The length check comes before the first write, so a short buffer is left
// untouched.
void items_slot_decode(const ItemSlot& s, std::span<std::uint8_t> b) {
  need(b.size(), SLOT_IMAGE_SIZE);
  for (std::size_t i = 0; i < 3; ++i) {
    put_le32(b, 4 * i, static_cast<std::uint32_t>(s.position[i]));
    put_le32(b, 12 + 4 * i, static_cast<std::uint32_t>(s.velocity[i]));
  }
  put_le32(b, 24, static_cast<std::uint32_t>(s.floor_y));
  put_le32(b, 28, static_cast<std::uint32_t>(s.target_x));
  put_le32(b, 32, static_cast<std::uint32_t>(s.target_z));
  put_le32(b, 36, static_cast<std::uint32_t>(s.chase_x));
  put_le32(b, 40, static_cast<std::uint32_t>(s.chase_z));
  b[44] = s.owner;
  b[45] = s.spare_45;
  b[46] = s.active ? 1 : 0;
  b[47] = s.floor_latch;
  b[48] = s.ceiling_latch;
  b[49] = s.spare_49;
  b[50] = static_cast<std::uint8_t>(s.path_direction);
  b[51] = s.on_ground;
  put_le16(b, 52, s.flags);
  put_le16(b, 54, static_cast<std::uint16_t>(s.age));
  put_le16(b, 56, static_cast<std::uint16_t>(s.lifetime));
  put_le16(b, 58, static_cast<std::uint16_t>(s.spin_angle));
  put_le16(b, 60, static_cast<std::uint16_t>(s.spin_rate));
  put_le16(b, 62, static_cast<std::uint16_t>(s.path_segment));
  put_le16(b, 64, static_cast<std::uint16_t>(s.path_point));
  put_le16(b, 66, static_cast<std::uint16_t>(s.sound_cooldown));
  // This word ends at byte 71 and completes the 72-byte image.
  put_le32(b, 68, s.floor_face);
}

// Goes one way only, with no matching parser here. The image holds y before z although the struct
// declares z first, so copying the struct in member order would swap them. Values are stored
// unscaled.
void items_record_decode(const Pickup& p, std::span<std::uint8_t> b) {
  need(b.size(), RECORD_IMAGE_SIZE);
  put_le32(b, 0, static_cast<std::uint32_t>(p.x));
  put_le32(b, 4, static_cast<std::uint32_t>(p.y));
  put_le32(b, 8, static_cast<std::uint32_t>(p.z));
  put_le32(b, 12, static_cast<std::uint32_t>(p.rest_y));
  put_le32(b, 16, static_cast<std::uint32_t>(p.vy));
  put_le16(b, 20, p.state);
  put_le16(b, 22, static_cast<std::uint16_t>(p.size));
  put_le16(b, 24, static_cast<std::uint16_t>(p.speed));
  put_le16(b, 26, static_cast<std::uint16_t>(p.timer));
  b[28] = p.spare[0];
  b[29] = p.spare[1];
  b[30] = p.burst;
  b[31] = p.kind;
}

void items_new(ItemState& items) {
  // Toggle A's countdown starts at 1, so a first items_blink_step of 2 VBlanks takes it to -1 and
  // flips the toggle, while countdown B only falls from 15 to 13.
  items.blink = {0, 1, 0, 15};
  items.next_slot = 1;
  for (std::size_t i = 0; i < ITEM_SLOT_COUNT; ++i)
    items.slots[i] = items_slot_parse(TITLE_SLOTS[i]);
}

}  // namespace gw::sim::items
