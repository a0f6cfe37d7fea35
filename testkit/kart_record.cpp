// testkit/kart_record.cpp: synthetic kart records.
#include "testkit/kart_record.hpp"

namespace gw::testkit {

// The same seed gives the same bytes, and a shorter record is a prefix of a longer one. The seed
// is scrambled by an odd multiplier modulo 2^32, so neighbouring seeds start from different
// states.
Bytes random_kart_record(std::uint32_t seed, std::size_t size) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  // Xorshift maps zero to zero, so a zero state would fill the whole record with zeros.
  if (x == 0) x = 1;
  for (std::uint8_t& b : out) {
    // xorshift32: cheap, deterministic, never stuck at zero for a non-zero state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

Bytes posed_kart_record(const std::array<std::int32_t, 3>& position, std::int16_t heading,
                        const std::array<std::int16_t, 9>& matrix) {
  // The buffer starts at full size and zeroed, so the fields can be written in any order; the
  // matrix's last element lies at 396 + 16 = 412 and ends at byte 413.
  Bytes out(KART_RECORD_SIZE, 0);
  for (std::size_t i = 0; i < 3; ++i) put_le32(out, 4 * i, static_cast<std::uint32_t>(position[i]));
  put_le16(out, 14, static_cast<std::uint16_t>(heading));
  for (std::size_t i = 0; i < 9; ++i)
    put_le16(out, 396 + 2 * i, static_cast<std::uint16_t>(matrix[i]));
  return out;
}

void put_hud_kart_bytes(Bytes& record, const HudKartBytes& b) {
  // A short record grows with zeros and a longer one keeps its length. Bytes not named below stay
  // as they were, so HUD values can be laid over a posed or random record.
  if (record.size() < KART_RECORD_SIZE) record.resize(KART_RECORD_SIZE, 0);
  record[1215] = b.lap;
  record[1217] = b.badge;
  record[1223] = b.finished;
  record[1226] = b.place;
  // Slot 0 fills bytes 1232, 1233 and 1236, slot 1 bytes 1234, 1235 and 1237: the icon pairs lie
  // together, then the states.
  for (std::size_t i = 0; i < 2; ++i) {
    record[1232 + 2 * i] = b.slot_icons[i][0];
    record[1233 + 2 * i] = b.slot_icons[i][1];
    record[1236 + i] = b.slot_states[i];
  }
  record[1239] = b.slot_swap;
  record[1265] = b.banner;
  record[1276] = b.message;
  put_le16(record, 1092, static_cast<std::uint16_t>(b.message_value));
  put_le16(record, 1086, static_cast<std::uint16_t>(b.control_lock));
  record[1196] = b.team_count;
  record[1222] = b.badge_opaque;
  record[1273] = b.item_badge;
}

// Lengths are written as end minus start, the end being one past the last field: the message
// length at 0x800B07F8 takes two bytes, hence 0x800B07FA. Each address put_capture_hud pokes lies
// in one of these regions, so check a new field against them.
CaptureBuilder& hud_capture_regions(CaptureBuilder& b) {
  return b.region(0x800B07D4, 0x800B07FA - 0x800B07D4)  // icon counter .. message length
      .region(0x800B0A94, 4)                             // race clock
      .region(0x800B0C70, 4)                             // message timer
      .region(0x800B0C98, 2)                             // second kart count
      .region(0x800B0D46, 0x800B0E96 - 0x800B0D46)       // game mode .. banner owner
      .region(0x800B0FAC, 1)                             // course
      .region(CAPTURE_RAM_KARTS, 6 * KART_RECORD_SIZE)
      .region(CAPTURE_RAM_CAMERA, 18)
      .region(0x800CB658, 0x800CB680 - 0x800CB658);  // the special's x .. progress
}

// The helper's width must match the field's, as a wider poke would overwrite its neighbour. Kart
// records and the camera matrix are left alone here.
CaptureBuilder& put_capture_hud(CaptureBuilder& b, const HudRam& r) {
  const auto u16 = [&b](std::uint32_t at, std::uint16_t v) { b.poke(at, le16(v)); };
  const auto u32 = [&b](std::uint32_t at, std::uint32_t v) { b.poke(at, le32(v)); };
  const auto u8 = [&b](std::uint32_t at, std::uint8_t v) { b.poke(at, Bytes{v}); };
  u32(0x800B0C70, r.msg_timer);
  u16(0x800B07F8, static_cast<std::uint16_t>(r.msg_length));
  u8(0x800B0D46, r.race_mode);
  u16(0x800B0DA6, r.laps);
  u32(0x800B0A94, r.race_clock);
  u16(0x800B0DFE, r.karts[0]);
  u16(0x800B0C98, r.karts[1]);
  u32(0x800B0D90, r.frame_counter);
  u32(0x800B07D4, r.icon_counter);
  u16(0x800B0E10, static_cast<std::uint16_t>(r.slot_sizes[0]));
  u16(0x800B0E12, static_cast<std::uint16_t>(r.slot_sizes[1]));
  u8(0x800B0FAC, r.course);
  u16(0x800B0E38, static_cast<std::uint16_t>(r.view));
  u8(0x800B07F4, static_cast<std::uint8_t>(r.banner_slide));
  u16(0x800B07F6, r.banner_timer);
  u8(0x800B0E95, r.banner_owner);
  u16(0x800B0E28, r.player_count);
  u16(0x800B07E2, r.hud_flags);
  u32(0x800CB658, r.special[0]);
  // The three values are not adjacent: the four bytes at 0x800CB65C, and those from 0x800CB664 up
  // to the progress value, are not written.
  u32(0x800CB660, r.special[1]);
  u32(0x800CB67C, r.special[2]);
  return b;
}

}  // namespace gw::testkit
