// game/screens/save.cpp: loading and writing the save file.
#include "screens/save.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "disc/lib.hpp"
#include "engine/platform/os.hpp"
#include "screens/menus.hpp"
#include "services/courses.hpp"
#include "services/datadir.hpp"
#include "sim/fixed.hpp"

namespace gw::game {
namespace {

// Keeps the player's progress: picks a starting save, folds race results into it and writes it
// back. save_load gathers the sources and save_load_from tries the save file, then the memory
// cards, then a new game; save_install hands save_load to the shared SaveStore, which the later
// calls reach through save_store_with. In that store `disk_copy` with its valid flag remembers
// what the file holds, so an unchanged save is not written again, and `write_blocked` protects a
// file that could not be used. Race results change the block in memory alone and reach the disk
// only with a later save_write.
void say(std::string_view line) { fmt::print(stderr, "{}\n", line); }

// The order of `cards` is the order of preference: the first that can be read and holds a usable
// save wins. Others are passed over without a message, and `from` is set only on success.
std::optional<sim::SaveBlock> import_card(const std::vector<std::filesystem::path>& cards,
                                          std::filesystem::path& from) {
  for (const auto& path : cards) {
    const auto bytes = base::read_file(path);
    if (!bytes) continue;
    if (auto block = sim::save_card_import(*bytes)) {
      from = path;
      return block;
    }
  }
  return std::nullopt;
}

// Clamping before the cast matters: with `hi` 15 a setting of 300 gives 15, where the bare cast
// would give 44.
std::uint8_t clamp_setting(const Settings& s, std::string_view key, std::int64_t fallback,
                           std::int64_t hi) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(settings_int(s, key, fallback), 0, hi));
}

std::uint8_t layout_b(const Settings& s, std::string_view key) {
  // Only the exact text "B" gives 1; a missing key or a small "b" gives 0.
  return settings_str(s, key) == std::optional<std::string>("B") ? 1 : 0;
}

// On unless the text clearly says off: a missing key and a text that is no boolean both give 1.
std::uint8_t vibration(const Settings& s, std::string_view key) {
  const auto text = settings_str(s, key);
  if (!text) return 1;
  return settings_parse_bool(*text).value_or(true) ? 1 : 0;
}

// Numbered set-aside names tried after the plain one before giving up.
constexpr int SET_ASIDE_NUMBERS = 999;

// Whether something lies at `path`: the file a link leads to, or with `links_as_such` the link
// itself. The error when that cannot be told.
std::expected<bool, std::error_code> entry_present(const std::filesystem::path& path,
                                                   bool links_as_such) {
  std::error_code ec;
  // A link that leads nowhere is present when links are taken as such, and absent when they are
  // followed.
  const auto status = links_as_such ? std::filesystem::symlink_status(path, ec)
                                    : std::filesystem::status(path, ec);
  // Tested before `ec`, because a missing file can come with an error code set as well; the other
  // order would report a plain absence as a failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::unexpected(ec);
  return true;
}

void say_not_saving(const std::filesystem::path& save_path) {
  say(fmt::format("save: progress is not being saved in this run: {} was kept as it was found "
                  "and is not written over",
                  save_path.string()));
}

// A save file that exists but cannot be used, and cannot be moved aside, stays where it is and
// nothing of this run replaces it: it may still hold progress that another start can read.
void block_writes(sim::SaveStore& store, const std::filesystem::path& save_path, bool tool_run) {
  // The flag is set in tool runs too; only the message is left out there, as save_write_in writes
  // nothing in a tool run anyway.
  store.write_blocked = true;
  if (!tool_run) say_not_saving(save_path);
}

void keep_in_place(sim::SaveStore& store, const std::filesystem::path& save_path,
                   std::string_view why, bool tool_run) {
  say(fmt::format("save: {}: {}; kept in place and a new game started", save_path.string(), why));
  block_writes(store, save_path, tool_run);
}

// Moves a rejected save file aside (not in tool runs, where it stays and is not written over).
void set_aside(sim::SaveStore& store, const std::filesystem::path& save_path,
               std::string_view rejection, bool tool_run) {
  const auto bad = save_set_aside_path(save_path);
  if (!bad) {
    say(fmt::format("save: no free name to set {} aside: {}", save_path.string(),
                    base::io_error_text(bad.error())));
    keep_in_place(store, save_path, rejection, tool_run);
    return;
  }
  say(fmt::format("save: {}: {}; kept as {} and a new game started", save_path.string(),
                  rejection, bad->string()));
  if (tool_run) {
    store.write_blocked = true;
    return;
  }
  std::error_code ec;
  std::filesystem::rename(save_path, *bad, ec);
  // After a successful move the path is free, so writing is not blocked and the new game may be
  // saved there.
  if (!ec) return;
  say(fmt::format("save: cannot move {} to {}: {}; it stays where it was", save_path.string(),
                  bad->string(), base::io_error_text(ec)));
  block_writes(store, save_path, tool_run);
}

}  // namespace

std::uint32_t save_clock_seed(std::chrono::system_clock::time_point now) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count and the fixed seed 1.
  if (ns < 0) return 1;
  // Only the low 32 bits are kept, the part that changes fastest: 4294967301 ns gives 5.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns));
}

std::expected<std::filesystem::path, std::error_code> save_set_aside_path(
    const std::filesystem::path& save_path) {
  std::filesystem::path bad = save_path;
  // "save.bin" becomes "save.bin.bad", and so does a save with another extension: "save.dat" also
  // gives "save.bin.bad".
  bad.replace_extension("bin.bad");
  // An earlier set-aside file is kept: take the first free numbered name. A name whose state
  // cannot be told is not free.
  for (int n = 1; n <= SET_ASIDE_NUMBERS; ++n) {
    std::filesystem::path name = bad;
    // The first try has no number, then come "save.bin.bad.2" up to "save.bin.bad.999". Links
    // count as taken names here, even those that lead nowhere.
    if (n > 1) name += fmt::format(".{}", n);
    const auto present = entry_present(name, true);
    if (!present) return std::unexpected(present.error());
    if (!*present) return name;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Each later source is tried only while `block` is empty. A save file that failed therefore still
// leads on to the cards or a new game, and `write_blocked` alone decides whether that progress may
// replace it.
sim::SaveStore save_load_from(const SaveSources& src) {
  sim::SaveStore store;
  store.course_tables = src.tables;
  store.save_path = src.save_path;
  std::optional<sim::SaveBlock> block;
  std::string summary;
  if (src.save_path) {
    // Links are followed, so one that leads to no file counts as having no save yet, not as a
    // broken save.
    const auto present = entry_present(*src.save_path, false);
    if (!present) {
      keep_in_place(store, *src.save_path, base::io_error_text(present.error()), src.tool_run);
    } else if (*present) {
      const auto bytes = base::read_file(*src.save_path);
      if (!bytes) {
        keep_in_place(store, *src.save_path, base::io_error_text(bytes.error()), src.tool_run);
      } else if (auto parsed = sim::save_file_read(*bytes)) {
        say(fmt::format("save: loaded {}", src.save_path->string()));
        block = *parsed;
        // Taken as read from the file, before save_update_progress can change the block below.
        // Such a change then shows as a difference and is written by the next save_write.
        store.disk_copy = *parsed;
        store.disk_copy_valid = true;
        summary = "the save file";
      } else {
        set_aside(store, *src.save_path, parsed.error(), src.tool_run);
      }
    }
  }
  if (!block) {
    std::filesystem::path from;
    if (auto card = import_card(src.cards, from)) {
      say(fmt::format("save: imported this game's save from the memory card {} (read only)",
                      from.string()));
      // Neither this branch nor the new game marks `disk_copy` as valid, since no save file holds
      // these bytes yet.
      block = *card;
      summary = "imported from the memory card";
    }
  }
  if (!block) {
    // The generator lives here and is captured by reference, so successive draws continue one
    // sequence started from `src.seed`.
    sim::PsRand rand{src.seed};
    auto fresh = sim::save_new_game(src.tables, [&rand] { return rand.next(); });
    // `fresh` is dereferenced right after this, so the code relies on base::fatal not returning;
    // the disc steps of save_load do the same.
    if (!fresh) base::fatal(fmt::format("save: {}", fresh.error()));
    block = *fresh;
    summary = "a new game";
  }
  store.block = *block;
  say(fmt::format("save: {} ({} of 31 complete)", summary,
                  store.block.bytes[sim::SAVE_COMPLETION]));
  sim::save_update_progress(store.block, store.course_tables);
  // race_catch_up needs a previous mode of 1, so the first race after a load cannot adjust the
  // catch-up scale.
  store.previous_game_mode = 0;
  return store;
}

sim::SaveStore save_load() {
  // The disc is needed even when a save file exists, because the course tables come from its
  // executable. A failure at any of these three steps ends the run.
  auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc.error()));
  auto bytes = disc::disc_read_file(*disc, "ZQVX_518.26");
  if (!bytes) base::fatal(fmt::format("read the executable: {}", bytes.error()));
  auto exe = sim::exe_text_from_psx(*bytes);
  if (!exe) base::fatal(fmt::format("parse the executable: {}", exe.error().text));
  SaveSources src;
  src.tables = sim::save_course_tables(*exe);
  if (const auto arg = args_value("--save")) {
    src.save_path = std::filesystem::path(*arg);
  } else {
    src.save_path = data_file_path("save.bin");
  }
  // The card named on the command line comes first, then the data folder, then the program's
  // folder, because import_card stops at the first usable one.
  if (const auto card = args_value("--import-card")) src.cards.emplace_back(*card);
  if (const auto dir = data_dir()) src.cards.push_back(*dir / "saves" / "card1.mcd");
  if (const auto dir = exe_dir()) src.cards.push_back(*dir / "saves" / "card1.mcd");
  src.tool_run = args_tool_mode();
  src.seed = save_clock_seed(std::chrono::system_clock::now());
  return save_load_from(src);
}

const sim::CourseRow& current_row_for_store() { return courses_current_row(); }

void save_install() { sim::save_store_install({save_load, current_row_for_store}); }

void save_apply_options(sim::SaveBlock& b, const Settings& s) {
  // The order of this list is the layout in the save: eight bytes in a row from SAVE_OPTIONS.
  // Moving an entry would put its value into another option's byte.
  const std::uint8_t bytes[8] = {
      clamp_setting(s, "music_volume", 12, 15), clamp_setting(s, "sound_volume", 12, 15),
      layout_b(s, "controller_config"),          layout_b(s, "controller_config_2"),
      vibration(s, "vibration"),                 vibration(s, "vibration_2"),
      clamp_setting(s, "screen_x", 8, 32),       clamp_setting(s, "screen_y", 2, 32)};
  std::copy(std::begin(bytes), std::end(bytes), b.bytes.begin() + sim::SAVE_OPTIONS);
}

void save_write_in(sim::SaveStore& store, const Settings& settings, bool tool_run) {
  if (tool_run) return;
  // The options go in before the comparison, so a changed setting alone is enough to cause a
  // write.
  save_apply_options(store.block, settings);
  if (store.disk_copy_valid && store.block == store.disk_copy) return;
  // A blocked store is passed over without a word here; save_write_forced is the one that tells
  // the player.
  if (!store.save_path || store.write_blocked) return;
  const auto image = sim::save_file_write(store.block);
  const auto written = base::write_file_atomic(*store.save_path, image, "bin.tmp");
  if (!written) {
    say(fmt::format("save: cannot write {}: {}", store.save_path->string(),
                    base::io_error_text(written.error())));
    // `disk_copy` stays as it was after a failure, so the next save_write still sees a difference
    // and tries again.
    return;
  }
  say(fmt::format("save: written {}", store.save_path->string()));
  store.disk_copy = store.block;
  store.disk_copy_valid = true;
}

void save_write() {
  // Leaves before save_store_with, so a tool run does not touch the store for this.
  if (args_tool_mode()) return;
  sim::save_store_with([](sim::SaveStore& s) { save_write_in(s, settings_get(), false); });
}

sim::ProgressResult save_progress_and_write() {
  const auto result = sim::save_store_with(
      [](sim::SaveStore& s) { return sim::save_update_progress(s.block, s.course_tables); });
  // save_write enters the store itself, so it is called after the first save_store_with has ended
  // and not from inside it.
  save_write();
  return result;
}

sim::SaveBlock save_with_unlock_all() {
  return sim::save_store_with([](sim::SaveStore& s) {
    // The unlocks go into a copy handed to the caller. The stored block stays as earned, so
    // switching the setting off again takes them away and they never reach the file. Text that is
    // no boolean counts as off.
    sim::SaveBlock copy = s.block;
    const auto text = settings_str(settings_get(), "unlock_all");
    if (text && settings_parse_bool(*text) == true) sim::save_unlock_all(copy, s.course_tables);
    return copy;
  });
}

// The store changes only after the file has been read and parsed; each failure before that returns
// false and leaves the game in memory as it was.
bool save_reload() {
  return sim::save_store_with([](sim::SaveStore& s) {
    if (!s.save_path) return false;
    const auto bytes = base::read_file(*s.save_path);
    if (!bytes) {
      say(fmt::format("save: MEMORY CARD load of {}: {}", s.save_path->string(),
                      base::io_error_text(bytes.error())));
      return false;
    }
    const auto parsed = sim::save_file_read(*bytes);
    if (!parsed) {
      say(fmt::format("save: MEMORY CARD load of {}: {}", s.save_path->string(), parsed.error()));
      return false;
    }
    say(fmt::format("save: loaded {} (MEMORY CARD)", s.save_path->string()));
    s.disk_copy = *parsed;
    s.block = *parsed;
    s.disk_copy_valid = true;
    // The file has just proved readable and its content is now in the store, so there is nothing
    // left to protect from being overwritten.
    s.write_blocked = false;
    return true;
  });
}

bool save_write_forced() {
  if (args_tool_mode()) return false;
  // The player asked for this save: say why it cannot happen.
  if (const auto kept = sim::save_store_with([](sim::SaveStore& s) {
        // Yields a path only when writing is blocked, so the branch below is skipped in the normal
        // case.
        return s.write_blocked ? s.save_path : std::nullopt;
      })) {
    say_not_saving(*kept);
    return false;
  }
  // Clearing the flag forces a write even when nothing changed, and also serves as the result:
  // save_write_in sets it again only after a successful write. It stays false when there is no
  // save path or the write fails.
  sim::save_store_with([](sim::SaveStore& s) { s.disk_copy_valid = false; });
  save_write();
  return sim::save_store_with([](sim::SaveStore& s) { return s.disk_copy_valid; });
}

std::optional<std::filesystem::path> save_league_path(
    const std::optional<std::filesystem::path>& save_arg,
    const std::optional<std::filesystem::path>& exe_path) {
  // The league file lies beside the save: "saves/my.bin" gives "saves/league.txt". Without a save
  // argument it lies beside the program, and a program path with no folder part gives none.
  if (save_arg) return std::filesystem::path(*save_arg).replace_filename("league.txt");
  if (!exe_path || !exe_path->has_parent_path()) return std::nullopt;
  return exe_path->parent_path() / "league.txt";
}

std::optional<std::filesystem::path> save_paths() {
  std::optional<std::filesystem::path> arg;
  if (const auto v = args_value("--save")) arg = std::filesystem::path(*v);
  return save_league_path(arg, engine::executable_path());
}

namespace {

bool secrets_race(const RaceResultInput& in) {
  // Any one of the three is enough. The result decides in save_race_result_in whether found
  // secrets and characters are kept.
  return in.secret_race != 0 || (in.context_flags & 0x10) != 0 || in.setup_secrets != 0;
}

void race_catch_up(sim::SaveStore& store, const RaceResultInput& in) {
  // The scale moves only on a mode 10 race that directly follows one of mode 1, with a single
  // player and none of the special conditions set.
  if (store.previous_game_mode == 1 && in.players <= 1 && in.game_mode == 10 &&
      in.context_flags == 0 && in.secret_race == 0 && in.setup_no_catchup == 0) {
    sim::save_adjust_counter(store.block, in.player1.place);
    say(fmt::format("save: AI catch-up scale {}", store.block.bytes[sim::SAVE_CATCH_UP]));
  }
  // Updated after the test and for every race, so the comparison above always sees the race before
  // this one.
  store.previous_game_mode = in.game_mode;
}

void race_marks(sim::SaveBlock& b, const RaceResultInput& in, std::uint32_t world,
                std::uint32_t slot, bool counts) {
  const RaceResultKart& p1 = in.player1;
  // save_mark_slot_done comes last because it changes the save: the conditions before it must hold
  // for it to run. Its result decides only whether the message is printed.
  if (counts && in.secret_race == 0 && p1.finished == 1 && p1.place == 1 && in.mark_allowed != 0 &&
      sim::save_mark_slot_done(b, world, slot))
    say(fmt::format("save: course {}/{} won", world, slot));
  // Kinds 2 and 3 have conditions of their own and can mark the slot even when `counts` is false
  // or `mark_allowed` is 0.
  if (in.course_kind == 2) {
    if (in.context_flags == 0 && in.secret_race == 0 && in.setup_secrets == 0 && p1.finished == 1 &&
        p1.place == 1 && sim::save_mark_slot_done(b, world, slot))
      say(fmt::format("save: arena {}/{} won", world, slot));
  } else if (in.course_kind == 3) {
    // The counter must equal half the goal count, rounded down, and not exceed it: a count of 9
    // needs exactly 4. Counts below 4 never meet the goal.
    const bool goal_met = in.stunt_goal_count && *in.stunt_goal_count >= 4 &&
                          std::size_t{p1.stunt_counter} == *in.stunt_goal_count / 2;
    if (in.context_flags == 0 && in.secret_race == 0 && p1.finished == 2 && goal_met &&
        sim::save_mark_slot_done(b, world, slot))
      say(fmt::format("save: stunt course {}/{} finished", world, slot));
  }
}

}  // namespace

bool save_race_result_in(sim::SaveStore& store, const RaceResultInput& in,
                         std::optional<sim::SlotRef> slot, bool counts) {
  sim::SaveBlock& b = store.block;
  // Compared at the end to tell the caller whether the block changed. `previous_game_mode` lies
  // outside the block, so its update alone does not count.
  const sim::SaveBlock before = b;
  race_catch_up(store, in);
  const bool secrets = secrets_race(in);
  if (slot) {
    const auto [world, index] = *slot;
    // Falls back to player 1 when the best lap is credited to index 1 but no second player is
    // given, so the optional is never read while empty.
    const bool by_player2 = in.best_lap_player == 1 && in.player2.has_value();
    const std::uint8_t id_a = by_player2 ? in.player2->kart_id_a : in.player1.kart_id_a;
    const std::uint8_t id_b = by_player2 ? in.player2->kart_id_b : in.player1.kart_id_b;
    sim::save_record_time(b, world, index, in.best_lap_time, id_b, id_a);
    // The lap record above is offered for any number of players, but courses are marked as won
    // only in single-player races.
    if (in.players <= 1) race_marks(b, in, world, index, counts);
    const auto found = static_cast<std::uint16_t>(in.secret_bits & 0xFFFF);
    // True only if a bit is new: held 0x1 and found 0x3 leaves 0x2. Secrets found before cause
    // neither a change nor a message.
    if (secrets && (found & ~sim::save_slot_flags(b, world, index)) != 0) {
      sim::save_set_slot_flags(b, world, index, found);
      say(fmt::format("save: course {}/{} secrets {:#x}", world, index, found));
    }
  }
  const std::uint32_t characters = sim::save_progress_word(b);
  // Characters are added with OR and never taken away: held 0x5 and gained 0x6 has the new bit 0x2
  // and stores 0x7. This needs no slot.
  if (secrets && (in.character_bits & ~characters) != 0) {
    sim::save_write_word(b, sim::SAVE_CHARACTERS, characters | in.character_bits);
    say(fmt::format("save: characters {:#x}", characters | in.character_bits));
  }
  // Fifty words of four bytes each are merged, whatever the slot or `secrets` say. A shorter input
  // counts as zeros for the rest, and words beyond the fiftieth are ignored.
  for (std::size_t i = 0; i < 50; ++i) {
    const std::uint32_t gained = i < in.flag_set_words.size() ? in.flag_set_words[i] : 0;
    const std::size_t at = sim::SAVE_VEHICLE_SETS + 4 * i;
    const std::uint32_t held = sim::save_u32(b, at);
    if ((gained & ~held) != 0) sim::save_write_word(b, at, held | gained);
  }
  return b != before;
}

bool save_race_result(const RaceResultInput& in, std::optional<sim::SlotRef> slot, bool counts) {
  return sim::save_store_with(
      [&](sim::SaveStore& store) { return save_race_result_in(store, in, slot, counts); });
}

}  // namespace gw::game
