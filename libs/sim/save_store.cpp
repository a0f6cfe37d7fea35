// libs/sim/save_store.cpp: the process-wide save store and its accessors.
#include "sim/save_store.hpp"

#include <atomic>

#include "base/fault.hpp"

namespace gw::sim {
namespace {

// The store is one record per process; a failure inside an accessor leaves it usable, since a
// standard mutex is simply released when the holder unwinds.
struct Global {
  // Guards the contents of store; the two hook pointers are atomics because they are read without
  // it.
  std::mutex mutex;
  // If the loader throws, the flag stays unset and the next accessor runs the load again.
  std::once_flag once;
  std::optional<SaveStore> store;
  std::atomic<SaveStore (*)()> load{nullptr};
  std::atomic<const CourseRow& (*)()> current_row{nullptr};
};

Global& global() {
  static Global g;
  return g;
}

// Both callers run this while holding the store mutex, which is not recursive, so the installed
// lookup must not call any store accessor or it would deadlock.
const CourseRow& current_row() {
  const auto fn = global().current_row.load();
  if (!fn) base::fatal("save store: no current-course lookup installed");
  return fn();
}

}  // namespace

void save_store_install(SaveStoreHooks hooks) {
  // The loader is read once, inside the first successful load, so installing another one later has
  // no effect on the store. A new current-row hook applies from the next lookup.
  global().load = hooks.load;
  global().current_row = hooks.current_row;
}

// The first caller loads the store while concurrent callers wait in call_once; after that each
// call only takes the mutex. The pointer handed back through store may be used only while the
// returned lock is alive.
std::unique_lock<std::mutex> save_store_lock(SaveStore*& store) {
  Global& g = global();
  std::call_once(g.once, [&g] {
    const auto load = g.load.load();
    if (!load) base::fatal("save store: no loader installed");
    // The loader runs without the mutex but inside call_once, so it must not use an accessor
    // itself: that would wait on its own unfinished load.
    SaveStore s = load();
    // This lock ends with the lambda, before the same thread locks the mutex again below.
    std::lock_guard lock(g.mutex);
    g.store = std::move(s);
  });
  std::unique_lock lock(g.mutex);
  store = &*g.store;
  return lock;
}

SaveBlock save_store_block_copy() {
  return save_store_with([](SaveStore& s) { return s.block; });
}

SaveTables save_store_course_data_copy() {
  return save_store_with([](SaveStore& s) { return s.course_tables; });
}

std::optional<SlotRef> save_store_find_course_id(std::uint32_t course) {
  return save_store_with(
      [course](SaveStore& s) { return save_find_course_slot(s.course_tables, course); });
}

std::optional<SlotRef> save_store_find_course(const SessionSetup& setup) {
  return save_store_find_course_id(setup.course);
}

bool save_store_slot_open(std::uint32_t world, std::uint32_t slot) {
  return save_store_with(
      [=](SaveStore& s) { return save_check_slot_open(s.block, world, slot); });
}

bool save_store_slot_open_fn(std::uint32_t world, std::uint32_t slot) {
  return save_store_slot_open(world, slot);
}

// With open false nothing is written and the call just reports whether the slot is open; it does
// not close a slot.
bool save_store_set_slot_flags_in(SaveStore& s, bool open, std::uint32_t world, std::uint32_t slot) {
  if (open) save_set_slot_flags(s.block, world, slot, SLOT_OPEN);
  return save_check_slot_open(s.block, world, slot);
}

bool save_store_set_slot_flags(bool open, std::uint32_t world, std::uint32_t slot) {
  return save_store_with(
      [=](SaveStore& s) { return save_store_set_slot_flags_in(s, open, world, slot); });
}

// Lookup and check share one lock, so both see the same store state. A course without a slot
// counts as not open.
bool save_store_course_open(std::uint32_t course) {
  return save_store_with([course](SaveStore& s) {
    const auto slot = save_find_course_slot(s.course_tables, course);
    return slot && save_check_slot_open(s.block, slot->first, slot->second);
  });
}

bool save_store_row_slot_open(const CourseRow& row) {
  return save_store_slot_open(row.world, row.slot);
}

std::array<bool, 4> save_store_world_flags() {
  return save_store_with([](SaveStore& s) {
    std::array<bool, 4> out{};
    for (std::uint32_t i = 0; i < 4; ++i) out[i] = save_check_slot_open(s.block, 6, i);
    return out;
  });
}

std::uint32_t save_store_current_course_in(const SaveStore& s, const CourseRow& current,
                                           std::optional<std::uint16_t>& flags) {
  // flags is assigned only when the course has a slot, so the caller's earlier value survives
  // otherwise.
  if (const auto slot = save_find_course_slot(s.course_tables, current.id))
    flags = save_slot_flags(s.block, slot->first, slot->second);
  return save_progress_word(s.block);
}

std::uint32_t save_store_current_course(std::optional<std::uint16_t>& flags) {
  // Lock order: the store first, then the current-course lookup.
  return save_store_with(
      [&flags](SaveStore& s) { return save_store_current_course_in(s, current_row(), flags); });
}

std::uint8_t save_store_byte_289(std::uint32_t league) {
  // Leagues take two bytes each from 288 and this reads the second: league 1 gives 288 + 2 + 1 =
  // 291.
  return save_store_with(
      [league](SaveStore& s) { return save_u8(s.block, SAVE_LEAGUES + 2 * league + 1); });
}

std::uint8_t save_store_byte_297() {
  return save_store_with([](SaveStore& s) { return save_u8(s.block, SAVE_ENDINGS); });
}

std::uint8_t save_store_byte_509() {
  return save_store_with([](SaveStore& s) { return save_u8(s.block, SAVE_COURSE_LEVELS + 1); });
}

std::pair<std::uint8_t, std::uint8_t> save_store_pair_510() {
  return save_store_with([](SaveStore& s) {
    return std::pair{save_u8(s.block, SAVE_GALLERY_CURSOR), save_u8(s.block, SAVE_GALLERY_CURSOR + 1)};
  });
}

void save_store_set_pair_510(std::uint8_t first, std::uint8_t second) {
  save_store_with([=](SaveStore& s) {
    save_set_u8(s.block, SAVE_GALLERY_CURSOR, first);
    save_set_u8(s.block, SAVE_GALLERY_CURSOR + 1, second);
  });
}

void save_store_set_504(std::uint32_t league, std::uint8_t value) {
  // One byte per league, so league must be 0..3: 3 writes byte 507, and 508 already belongs to the
  // course levels.
  save_store_with([=](SaveStore& s) { save_set_u8(s.block, SAVE_LEAGUE_LEVELS + league, value); });
}

void save_store_set_508(std::uint32_t index, std::uint8_t value) {
  save_store_with([=](SaveStore& s) { save_set_u8(s.block, SAVE_COURSE_LEVELS + index, value); });
}

void save_store_unlock_all(SaveBlock& copy) {
  // The tables are copied under the lock, which is released before the unlock runs on the caller's
  // block. The caller must not hold the store lock here.
  const SaveTables tables = save_store_course_data_copy();
  save_unlock_all(copy, tables);
}

void save_store_apply_code(std::uint32_t code) {
  save_store_with([code](SaveStore& s) {
    const SaveTables tables = s.course_tables;
    save_apply_code(s.block, code, tables);
  });
}

void save_store_reset_levels_in(SaveStore& s, const CourseRow& row, std::uint8_t current_course) {
  // On the title course only the course levels stay; unwon leagues still go back to 3.
  const bool has_slot = row.world < 0x80 && row.slot < 0x80;
  // Course levels go back to 3 only for a slot of kind 0 or 1 that is not complete; finishing the
  // slot keeps them.
  if (current_course != 30 && has_slot && (row.slot_kind == 0 || row.slot_kind == 1) &&
      !save_check_slot_complete(s.block, row.world, row.slot)) {
    save_set_u8(s.block, SAVE_COURSE_LEVELS, 3);
    save_set_u8(s.block, SAVE_COURSE_LEVELS + 1, 3);
  }
  // A league keeps its level only if both low bits of its first byte are set: 3 keeps it, while 0,
  // 1 or 2 resets it to 3.
  for (std::uint32_t i = 0; i < 4; ++i)
    if ((save_u8(s.block, SAVE_LEAGUES + 2 * i) & 3) != 3) save_set_u8(s.block, SAVE_LEAGUE_LEVELS + i, 3);
}

void save_store_reset_levels(const CourseRow& row) {
  save_store_with([&row](SaveStore& s) { save_store_reset_levels_in(s, row, current_row().id); });
}

// Covers sets first up to but not including end; an empty range gives an empty list.
std::vector<std::uint32_t> save_flag_sets_collect(const SaveBlock& b, std::uint32_t first,
                                                  std::uint32_t end) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = first; i < end; ++i) {
    const std::uint64_t set = save_flag_set(b, i);
    // The cast keeps the low half, so a set of 0x0000000200000001 yields 1, then 2.
    out.push_back(static_cast<std::uint32_t>(set));
    out.push_back(static_cast<std::uint32_t>(set >> 32));
  }
  return out;
}

std::vector<std::uint32_t> save_store_vehicle_sets() {
  // Sets 0 to 24 give 50 words.
  return save_store_with([](SaveStore& s) { return save_flag_sets_collect(s.block, 0, 25); });
}

// The range check also keeps the write inside the slot area: world 8, slot 3 starts at 8 * 32 + 3
// * 8 = 280 and ends just before the leagues at 288.
bool save_store_open_course_in(SaveStore& s, const CourseRow& row) {
  // Only the slot's open bit: the done bit marks a won course, which starting it is not.
  if (row.world >= 9 || row.slot >= 4) return false;  // nine groups of four slots
  save_set_slot_flags(s.block, row.world, row.slot, SLOT_OPEN);
  // Runs after the open bit is set, because the progress rules depend on which slots are open.
  save_update_progress(s.block, s.course_tables);
  return true;
}

bool save_store_open_course(const CourseRow& row) {
  return save_store_with([&row](SaveStore& s) { return save_store_open_course_in(s, row); });
}

}  // namespace gw::sim
