// libs/sim/gallery.hpp: the character gallery: a 5 x 5 wall of characters with a cursor, idle
// shows, turning poses and body springs, and the kart records the wall's visible cells are drawn
// from. Random draws come from the executable's byte stream at the race context's cursor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kart.hpp"
#include "sim/render.hpp"
#include "sim/session.hpp"
#include "sim/update.hpp"

namespace gw::sim {

inline constexpr std::uint32_t GALLERY_SIZE = 5;
inline constexpr std::uint32_t GALLERY_CELLS = GALLERY_SIZE * GALLERY_SIZE;

/// Executable tables of the gallery (PlayStation addresses).
inline constexpr std::uint32_t GALLERY_GRID_ADDR = 0x800AC208;          // 25 bytes, bit 7: empty
inline constexpr std::uint32_t GALLERY_CELL_WORD_ADDR = 0x800AC03A;     // i16 every 4 bytes
inline constexpr std::uint32_t GALLERY_OWN_VEHICLE_ADDR = 0x800AC22F;   // every 20 bytes
inline constexpr std::uint32_t GALLERY_VEHICLES_ADDR = 0x800AC6C0;      // 25 bytes, 0xFF none
inline constexpr std::uint32_t GALLERY_RECORD_BYTES_ADDR = 0x800A87B0;  // 18 bytes

/// VBlanks of the idle path's wait between shows, and before an entry's first pose change.
inline constexpr std::int32_t GALLERY_SHOW_WAIT = 60;
/// Without a select press for longer than this many VBlanks the gallery closes.
inline constexpr std::int32_t GALLERY_IDLE_LIMIT = 1799;

struct GalleryEntry {
  SpringBlock springs{};
  Point3 pos{};
  std::array<std::int16_t, 5> display{};  // four tilt values, then the yaw value
  std::int16_t pose_timer = 0;
  std::uint8_t pose = 0;  // 0 forward, 1 and 2 turned to either side
  bool operator==(const GalleryEntry&) const = default;
};

struct GalleryScene {
  std::array<GalleryEntry, GALLERY_CELLS> entries{};  // row-major
  std::int32_t show_timer = GALLERY_SHOW_WAIT;
  std::int32_t idle = 0;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  std::uint8_t last_shown = 255;
  std::uint8_t last_column = 0;
  bool operator==(const GalleryScene&) const = default;
};

/// What one input step reports to the driver.
struct GalleryInput {
  bool show = false;
  std::uint16_t show_code = 0;  // character in the low byte, variant (0 or 1) in the high byte
  bool column_changed = false;
  bool select_unlocked = false;
  std::uint8_t selected_character = 0;  // meaningful only with select_unlocked
  bool leave = false;
  bool operator==(const GalleryInput&) const = default;
};

/// One visible cell's model.
struct GalleryModel {
  std::uint32_t cell = 0;
  std::uint8_t character = 0;
  std::vector<std::uint8_t> record;  // RECORD_SIZE bytes, the PlayStation kart-record layout
  bool operator==(const GalleryModel&) const = default;
};

/// A new wall: 25 entries in place with their first pose wait (one table byte each), the cursor
/// at the saved cell clamped to the wall.
GalleryScene gallery_new(RaceContext& race, const SimSession& session, std::uint8_t saved_row,
                         std::uint8_t saved_column);

/// One input step. `select` and `back` are single presses; `busy` holds back shows;
/// `characters` has bit c set for each unlocked character c.
GalleryInput gallery_input(GalleryScene& scene, RaceContext& race, const SimSession& session,
                           bool select, bool back, bool busy, std::uint32_t characters);

/// Advances every entry's pose and springs by the tick's VBlanks.
void gallery_tick(GalleryScene& scene, RaceContext& race, const SimSession& session);

/// The models of the character cells within one row and one column of the cursor, row-major.
std::vector<GalleryModel> gallery_select(const GalleryScene& scene, const SimSession& session,
                                         std::uint32_t characters);

/// The value of the cursor cell: (the character's table word + |measure(character)|) / 2.
GalleryCell gallery_cell(const GalleryScene& scene, const SimSession& session, bool flag,
                         const std::function<std::int32_t(std::uint8_t)>& measure);

/// The character's own vehicle, then every offered vehicle the callback accepts.
std::vector<std::uint8_t> gallery_character_vehicles(
    const SimSession& session, std::uint8_t character,
    const std::function<bool(std::uint8_t)>& accept);

/// An entry's kart record (RECORD_SIZE bytes); locked characters get scale words of 0.
std::vector<std::uint8_t> gallery_entry_model(const SimSession& session, const GalleryEntry& entry,
                                              std::uint8_t character, bool unlocked);

/// Saturating coprocessor-style product of two matrices.
Matrix3 fixed_matrix_mul(const Matrix3& a, const Matrix3& b);

}  // namespace gw::sim
