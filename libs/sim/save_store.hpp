// libs/sim/save_store.hpp: the one process-wide save store: the course tables, the live save
// block and the bookkeeping of the save file, behind one lock. The front end installs how the
// store is first loaded and how the current course is found; every accessor takes the lock for
// one small step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/course.hpp"
#include "sim/save.hpp"
#include "sim/session.hpp"

namespace gw::sim {

struct SaveStore {
  SaveTables course_tables;
  std::optional<std::filesystem::path> save_path;
  SaveBlock block;
  std::int16_t previous_game_mode = 0;
  bool disk_copy_valid = false;
  SaveBlock disk_copy;
  // Set when a save file exists but could not be read or set aside: it is never overwritten.
  bool write_blocked = false;
};

/// What the front end provides: the once-only load, and the current course of the run.
struct SaveStoreHooks {
  SaveStore (*load)() = nullptr;
  const CourseRow& (*current_row)() = nullptr;
};

/// Installs the hooks; must happen before the first use of the store.
void save_store_install(SaveStoreHooks hooks);

/// Runs `f` with the locked store, loading it on first use.
template <typename F>
auto save_store_with(F&& f);

// The store behind its lock (defined in save_store.cpp).
std::unique_lock<std::mutex> save_store_lock(SaveStore*& store);

template <typename F>
auto save_store_with(F&& f) {
  SaveStore* store = nullptr;
  auto lock = save_store_lock(store);
  return f(*store);
}

using SlotRef = std::pair<std::uint32_t, std::uint32_t>;

// The accessors. Each locks the store for its whole body.
SaveBlock save_store_block_copy();
SaveTables save_store_course_data_copy();
std::optional<SlotRef> save_store_find_course_id(std::uint32_t course);
/// The save slot of a session set-up's course.
std::optional<SlotRef> save_store_find_course(const SessionSetup& setup);
bool save_store_slot_open(std::uint32_t world, std::uint32_t slot);
bool save_store_slot_open_fn(std::uint32_t world, std::uint32_t slot);
bool save_store_set_slot_flags(bool open, std::uint32_t world, std::uint32_t slot);
bool save_store_course_open(std::uint32_t course);
bool save_store_row_slot_open(const CourseRow& row);
std::array<bool, 4> save_store_world_flags();
/// The current course's slot flags (left as given when it has no slot) and `characters`.
std::uint32_t save_store_current_course(std::optional<std::uint16_t>& flags);
std::uint8_t save_store_byte_289(std::uint32_t league);
std::uint8_t save_store_byte_297();
std::uint8_t save_store_byte_509();
std::pair<std::uint8_t, std::uint8_t> save_store_pair_510();
void save_store_set_pair_510(std::uint8_t first, std::uint8_t second);
void save_store_set_504(std::uint32_t league, std::uint8_t value);
void save_store_set_508(std::uint32_t index, std::uint8_t value);
/// Applies the everything-open code to `copy` with the store's course tables; the stored block
/// never receives that state.
void save_store_unlock_all(SaveBlock& copy);
void save_store_apply_code(std::uint32_t code);
void save_store_reset_levels(const CourseRow& row);
std::vector<std::uint32_t> save_store_vehicle_sets();
/// Opens the slot of the course a run starts on, then applies the progress rules (which open
/// what an open and finished slot leads to); a row without a slot changes nothing. True when
/// the row has a slot.
bool save_store_open_course(const CourseRow& row);

// The same rules on a store value (what the accessors run under the lock).
bool save_store_set_slot_flags_in(SaveStore& s, bool open, std::uint32_t world, std::uint32_t slot);
std::uint32_t save_store_current_course_in(const SaveStore& s, const CourseRow& current,
                                           std::optional<std::uint16_t>& flags);
void save_store_reset_levels_in(SaveStore& s, const CourseRow& row, std::uint8_t current_course);
bool save_store_open_course_in(SaveStore& s, const CourseRow& row);
/// For each vehicle set its low 32 bits, then its high 32 bits.
std::vector<std::uint32_t> save_flag_sets_collect(const SaveBlock& b, std::uint32_t first,
                                                  std::uint32_t end);

}  // namespace gw::sim
