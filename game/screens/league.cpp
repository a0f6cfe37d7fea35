// game/screens/league.cpp: the league record, its file and the league's list operations.
#include "screens/league.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "sim/fixed.hpp"
#include "sim/save_store.hpp"

namespace gw::game {
namespace {

using Numbers = std::vector<std::uint8_t>;

// Keeps the record of a league under way: starts a new one, writes it as lines of a key and
// numbers, reads it back, and works out the lists of racers, karts and courses that a league
// needs. league_text_render and FILE_KEYS are two sides of one format and have to change together.
// The file functions that take a path and a mode do the work, and short wrappers fill in the
// program's own. Apart from this, ram_object_records reads the occupied object slots out of a
// memory image.
std::string joined(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}", b);
  }
  return out;
}

// Needs at least N numbers, as copy_n checks nothing; league_text_parse ensures it through the
// key's fewest. Further numbers are ignored.
template <std::size_t N>
void take_first(const Numbers& n, std::array<std::uint8_t, N>& out) {
  std::copy_n(n.begin(), N, out.begin());
}

// What each known key of the file sets, and how many numbers its value needs at least.
struct FileKey {
  std::string_view key;
  // Has to cover the highest index that apply reads, since apply itself doesn't check.
  std::size_t fewest;
  void (*apply)(LeagueRecord&, const Numbers&);
};

constexpr FileKey FILE_KEYS[] = {
    {"league", 1, [](LeagueRecord& r, const Numbers& n) { r.league = n[0]; }},
    {"race", 1, [](LeagueRecord& r, const Numbers& n) { r.race = n[0]; }},
    {"started", 1, [](LeagueRecord& r, const Numbers& n) { r.started = n[0] != 0; }},
    {"players", 1,
     [](LeagueRecord& r, const Numbers& n) {
       // Squeezes whatever was read into 1 or 2: 0 becomes 1, and 7 becomes 2.
       r.players = n[0] <= 1 ? std::uint8_t{1} : std::uint8_t{2};
     }},
    {"courses", 6, [](LeagueRecord& r, const Numbers& n) { take_first(n, r.courses); }},
    {"karts", 12,
     [](LeagueRecord& r, const Numbers& n) {
       // The numbers arrive flat, since the parser treats ':' as a mere separator: "0:4 1:7" is 0,
       // 4, 1, 7, so racer 1 gets {1, 7}.
       for (std::size_t i = 0; i < LEAGUE_RACERS; ++i) r.karts[i] = {n[2 * i], n[2 * i + 1]};
     }},
    {"points", 6, [](LeagueRecord& r, const Numbers& n) { take_first(n, r.points); }},
    {"finish", 6, [](LeagueRecord& r, const Numbers& n) { take_first(n, r.finish); }},
    {"last", 30,
     [](LeagueRecord& r, const Numbers& n) {
       // Five numbers a racer, one racer after another: those of racer 2 start at index 10.
       for (std::size_t i = 0; i < LEAGUE_RACERS; ++i)
         std::copy_n(n.begin() + static_cast<std::ptrdiff_t>(5 * i), 5, r.last[i].begin());
     }},
    {"tie", 0,
     [](LeagueRecord& r, const Numbers& n) {
       // Cleared first, so a repeated line replaces the list instead of adding to it. Values
       // outside the racers are dropped without rejecting the file, because tied racers are later
       // used as indices.
       r.tie.clear();
       std::copy_if(n.begin(), n.end(), std::back_inserter(r.tie),
                    [](std::uint8_t v) { return v < LEAGUE_RACERS; });
     }},
};

}  // namespace

// ---- the league file -------------------------------------------------------------------------

std::string league_text_render(const LeagueRecord& r) {
  std::string karts;
  std::string last;
  for (std::size_t i = 0; i < LEAGUE_RACERS; ++i) {
    const char* sep = i == 0 ? "" : " ";
    karts += fmt::format("{}{}:{}", sep, r.karts[i][0], r.karts[i][1]);
    const RaceScore& s = r.last[i];
    last += fmt::format("{}{},{},{},{},{}", sep, s[0], s[1], s[2], s[3], s[4]);
  }
  std::string out = fmt::format(
      "league {}\nrace {}\nstarted {}\nplayers {}\ncourses {}\nkarts {}\npoints {}\nfinish {}\n"
      "last {}\n",
      r.league, r.race, r.started ? 1 : 0, r.players, joined(r.courses), karts, joined(r.points),
      joined(r.finish), last);
  if (!r.tie.empty()) out += fmt::format("tie {}\n", joined(r.tie));
  return out;
}

std::optional<LeagueRecord> league_text_parse(std::string_view text) {
  LeagueRecord r;
  for (const std::string_view line : base::lines(text)) {
    const std::size_t space = line.find(' ');
    // A line without a space rejects the whole text, even if its key would be unknown.
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space);
    const auto known = std::find_if(std::begin(FILE_KEYS), std::end(FILE_KEYS),
                                    [key](const FileKey& k) { return k.key == key; });
    // Unknown keys are skipped, while a known key that never appears leaves the record's default
    // in place.
    if (known == std::end(FILE_KEYS)) continue;
    const Numbers numbers = league_parse_numbers(line.substr(space + 1));
    // A number above 255 is dropped by league_parse_numbers and so counts as absent: "league 300"
    // yields no number and rejects the text.
    if (numbers.size() < known->fewest) return std::nullopt;
    known->apply(r, numbers);
  }
  // Tested once after all lines, so the order of the keys doesn't matter. League 3 is the mixed
  // one.
  if (r.league > 3 || r.race > 7) return std::nullopt;
  return r;
}

std::optional<LeagueRecord> league_file_read_from(
    std::span<const std::string> args, const std::optional<std::filesystem::path>& path) {
  // The file is opened only when the argument asks for it. A missing file, invalid UTF-8 and a
  // rejected text all look the same to the caller: no record.
  if (!args_contains(args, "--league") || !path) return std::nullopt;
  const auto bytes = base::read_text_file(*path);
  if (!bytes || !base::utf8_valid(*bytes)) return std::nullopt;
  return league_text_parse(*bytes);
}

std::optional<std::string> league_write_file_to(const LeagueRecord& record,
                                                const std::optional<std::filesystem::path>& path,
                                                bool tool_run) {
  // Nothing is returned both when the write is skipped and when it succeeds; a string always means
  // a failed write.
  if (tool_run || !path) return std::nullopt;
  // A write cut short must not cost the league under way: the old file stays until the new
  // one is complete.
  const auto written = base::write_file_atomic(*path, league_text_render(record), "txt.tmp");
  if (written) return std::nullopt;
  return fmt::format("league: cannot write {}: {}", path->string(),
                     base::io_error_text(written.error()));
}

void league_file_delete_at(const std::optional<std::filesystem::path>& path, bool tool_run) {
  if (tool_run || !path) return;
  // The overload with an error code doesn't throw when removal fails, and a file that is already
  // gone needs no handling.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::optional<LeagueRecord> league_file_read() {
  return league_file_read_from(args_current(), save_paths());
}

void league_write_file(const LeagueRecord& record) {
  // A failed write is only reported on stderr; the caller isn't told and carries on with the
  // record in memory.
  if (const auto warning = league_write_file_to(record, save_paths(), args_tool_mode()))
    fmt::print(stderr, "{}\n", *warning);
}

void league_file_delete() { league_file_delete_at(save_paths(), args_tool_mode()); }

LeagueRecord league_new(std::uint8_t league, const sim::SaveTables& tables,
                        const sim::RandomSource& rand) {
  LeagueRecord r;
  r.league = league;
  const Numbers pool = league_course_pool(tables.save_bytes);
  if (league < 3) {
    // Each league owns six neighbouring entries of the pool: league 1 takes 6 to 11. The pool must
    // hold at least 18 entries for league 2.
    std::copy_n(pool.begin() + 6 * league, LEAGUE_RACERS, r.courses.begin());
    return r;
  }
  // The mixed league draws from the first two leagues' twelve courses, each at most once.
  std::array<bool, 12> used{};
  for (std::uint8_t& course : r.courses) {
    std::uint32_t c = 0;
    do {
      // Dividing by 2731 maps 0 to 32767 onto 0 to 11: 2730 gives 0 and 32767 gives 11. A larger
      // result is drawn again, and its test comes first so that used is never indexed past its
      // end. The source must vary, or the loop would not end.
      c = rand() / 2731;
    } while (c > 11 || used[c]);
    used[c] = true;
    course = pool[c];
  }
  return r;
}

// ---- orderings and lists ---------------------------------------------------------------------

std::vector<std::uint8_t> league_parse_numbers(std::string_view text) {
  Numbers out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Anything but a digit merely separates, a minus sign included: "-5" gives 5, and "12,300 7"
    // gives 12 and 7.
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      if (value > 255) {
        fits = false;
        value = 256;  // stays above 255 without growing
      }
    }
    if (fits) out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::vector<std::uint8_t> league_finish_slots(std::span<const sim::StandingEntry> rows,
                                              std::size_t n, const LeagueRecord& record) {
  const std::size_t racers = std::min(n, rows.size());
  // In a tie-break race kart slot k is driven by the k-th tied racer.
  const bool tie_break = record.race == 6 && record.tie.size() > 1;
  Numbers out;
  for (const sim::StandingEntry& row : rows) {
    // The result keeps the order of the rows. A row whose slot lies outside the racers is left
    // out, so the list can be shorter than the rows.
    if (row.slot >= racers) continue;
    const auto k = static_cast<std::size_t>(row.slot);
    // With racers 2 and 4 tied, slot 1 stands for racer 4, and a slot past the tied ones is
    // entered as racer 0.
    if (!tie_break)
      out.push_back(static_cast<std::uint8_t>(k));
    else
      out.push_back(k < record.tie.size() ? record.tie[k] : std::uint8_t{0});
  }
  return out;
}

std::vector<std::uint8_t> league_racers_with_points(const LeagueRecord& record, std::size_t first,
                                                    std::size_t count, std::uint8_t target) {
  // points has one entry per racer, so a larger count would read past it.
  if (count > LEAGUE_RACERS)
    base::fatal(fmt::format("league points: racer count {} above {}", count, LEAGUE_RACERS));
  Numbers out;
  // count is the end of the range, not its length: first 2 and count 6 test racers 2 to 5. A first
  // at or above count gives an empty list.
  for (std::size_t i = first; i < count; ++i)
    if (record.points[i] == target) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

std::vector<const sim::KartState*> league_kart_states(std::span<const sim::KartState> karts,
                                                      std::size_t m) {
  std::vector<const sim::KartState*> out;
  // The pointers lead into the caller's karts, which must outlive the result and not move.
  for (std::size_t i = 0; i < karts.size() && i < m; ++i) out.push_back(&karts[i]);
  return out;
}

std::vector<std::size_t> league_sort_by_place(std::vector<std::size_t> indices,
                                              std::span<const sim::KartState* const> states) {
  // Checked ahead of the sort because the comparison indexes states without a test of its own. The
  // pointers themselves must not be null.
  for (const std::size_t i : indices)
    if (i >= states.size())
      base::fatal(fmt::format("league places: kart {} of {}", i, states.size()));
  // Stable, so karts with equal places keep the order they came in. Places 3, 1, 2 for karts 0, 1,
  // 2 turn {0, 1, 2} into {1, 2, 0}.
  std::stable_sort(indices.begin(), indices.end(), [states](std::size_t a, std::size_t b) {
    return states[a]->place < states[b]->place;
  });
  return indices;
}

std::vector<std::array<std::uint8_t, 2>> league_karts_of(std::span<const std::uint8_t> racers,
                                                         const LeagueRecord& record) {
  std::vector<std::array<std::uint8_t, 2>> out;
  for (const std::uint8_t r : racers) {
    // One pair for each racer given, in the same order and with repeats kept, so results can be
    // matched to racers by position.
    if (r >= LEAGUE_RACERS) base::fatal(fmt::format("league karts: racer {} above 5", r));
    out.push_back(record.karts[r]);
  }
  return out;
}

std::vector<std::uint8_t> league_course_pool(std::span<const std::uint8_t> first,
                                             std::span<const std::array<std::uint8_t, 6>> groups,
                                             std::span<const std::uint8_t> last) {
  // The order is what matters: league_new picks courses by their position in a pool, so the parts
  // are joined without sorting or removing repeats.
  Numbers out(first.begin(), first.end());
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  out.insert(out.end(), last.begin(), last.end());
  return out;
}

std::uint32_t menus_rand(std::uint32_t& seed) { return sim::ps_rand_draw(seed, false); }

std::vector<std::uint32_t> save_flag_sets_collect(std::span<const std::uint32_t> head,
                                                  const sim::SaveBlock& block, std::uint32_t first,
                                                  std::uint32_t end,
                                                  std::span<const std::uint32_t> tail) {
  std::vector<std::uint32_t> out(head.begin(), head.end());
  const auto sets = sim::save_flag_sets_collect(block, first, end);
  out.insert(out.end(), sets.begin(), sets.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// ---- tie and RAM object helpers --------------------------------------------------------------

std::vector<std::uint8_t> league_tied_humans(std::span<const std::uint8_t> tie,
                                             const LeagueRecord& record) {
  Numbers out;
  // Racers numbered below players are the humans: with two players, a tie of 0, 1 and 4 leaves 0
  // and 1.
  std::copy_if(tie.begin(), tie.end(), std::back_inserter(out),
               [&record](std::uint8_t r) { return r < record.players; });
  return out;
}

namespace {

// Reads through the image's readers, keeping the first failure.
struct ObjectReader {
  const sim::PsMem& mem;
  std::optional<sim::MemError> error;

  // A failed read yields T{} so that a whole record can be read in one expression; the values mean
  // nothing until the caller has found error empty.
  template <typename T>
  T keep(std::expected<T, sim::MemError> v) {
    if (v) return *v;
    if (!error) error = v.error();
    return T{};
  }
  std::int32_t i32(std::uint32_t a) {
    return static_cast<std::int32_t>(keep(sim::mem_u32(mem, a)));
  }
  std::uint8_t u8(std::uint32_t a) { return keep(sim::mem_u8(mem, a)); }
};

}  // namespace

std::expected<std::vector<RamObjectRecord>, sim::MemError> ram_object_records(const sim::PsMem& mem,
                                                                              std::uint32_t first,
                                                                              std::uint32_t end) {
  std::vector<RamObjectRecord> out;
  for (std::uint32_t i = first; i < end; ++i) {
    const std::uint32_t at = RAM_OBJECTS_ADDR + RAM_OBJECT_SIZE * i;
    // The id is read on its own first, so an empty slot costs one read and its other fields can't
    // cause an error.
    const auto id = sim::mem_u16(mem, at + 20);
    if (!id) return std::unexpected(id.error());
    if (*id == RAM_OBJECT_EMPTY) continue;
    ObjectReader in{mem, std::nullopt};
    // The values are matched to the record's members by position, so their order here must follow
    // the struct. Braces evaluate from left to right, which makes the kept error that of the first
    // failing field listed.
    RamObjectRecord r{
        in.i32(at),     in.i32(at + 4), in.i32(at + 8), in.i32(at + 16), *id,
        in.u8(at + 26), in.u8(at + 27), in.u8(at + 35), in.u8(at + 36),  in.u8(at + 37)};
    // Tested before the record is added. One failed read ends the call with the error, and the
    // records gathered so far are discarded.
    if (in.error) return std::unexpected(*in.error);
    out.push_back(r);
  }
  return out;
}

}  // namespace gw::game
