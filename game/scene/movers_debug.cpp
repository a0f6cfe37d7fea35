// game/scene/movers_debug.cpp: the look override, the hide list and the decal check.
#include "scene/movers_debug.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <variant>

#include "base/bytes.hpp"
#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/app/app.hpp"
#include "engine/app/visibility.hpp"
#include "fx/effects.hpp"
#include "fx/effects_sprites.hpp"
#include "fx/kartfx.hpp"
#include "scene/parts.hpp"
#include "scene/sceneobjs.hpp"
#include "services/envswitch.hpp"
#include "services/pose.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"
#include "sim/mem.hpp"

namespace gw::game {

namespace {

using base::le_i16;
using base::le_i32;

// The pieces of `text` between the separators.
std::vector<std::string_view> split(std::string_view text, char sep) {
  // The result has at least one piece: empty text gives one empty piece, and "1,,2" gives three
  // with the middle one empty. The pieces are views into `text`, so they must not outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A game position (y down) in the renderer's axes; the x 32 wraps as the game's words do.
glm::vec3 render_point(std::int32_t x, std::int32_t y, std::int32_t z) {
  const auto axis = [](std::int32_t v) {
    // The division brings one game unit to 1/128 of a renderer unit: 128 becomes 4096 and then
    // 1.0. The multiplication comes first and in 32 bits, so a far position wraps before it turns
    // into a float.
    return static_cast<float>(sim::wrap_mul(v, 32)) / 4096.0f;
  };
  // Negating both y and z is a half turn about x, so the axes keep their handedness and nothing
  // comes out mirrored.
  return {axis(x), -axis(y), -axis(z)};
}

}  // namespace

// ---- GWR_LOOK ----------------------------------------------------------------------------------

std::vector<std::int32_t> look_numbers(std::string_view text) {
  std::vector<std::int32_t> out;
  for (const std::string_view piece : split(text, ','))
    if (const auto n = base::parse_int<std::int32_t>(base::trim(piece))) out.push_back(*n);
  return out;
}

std::optional<engine::Transform> look_override_transform(std::string_view text) {
  const std::vector<std::int32_t> n = look_numbers(text);
  // A dropped piece closes the gap and moves the later numbers up: "1,x,3,4,5,6,7" still leaves
  // six, with the eye at 1, 3, 4 and the target at 5, 6, 7. Numbers after the sixth are ignored.
  if (n.size() <= 5) return std::nullopt;
  engine::Transform t;
  t.translation = render_point(n[0], n[1], n[2]);
  const glm::vec3 target = render_point(n[3], n[4], n[5]);
  t.rotation = looking_at(t.translation, target);
  t.scale = glm::vec3(1.0f);
  return t;
}

void movers_look_override(engine::World& world) {
  const auto value = env_text("GWR_LOOK");
  if (!value) return;
  // A value with too few numbers leaves the cameras as they are, just like an unset variable.
  const auto t = look_override_transform(*value);
  if (!t) return;
  for (const engine::Entity e :
       world.query<const engine::Transform>().with<ChaseCamera>().entities())
    world.set_if_neq(e, *t);
}

// ---- GWR_HIDE ----------------------------------------------------------------------------------

std::vector<HideRange> hide_list_parse(std::string_view text) {
  std::vector<HideRange> out;
  for (const std::string_view item : split(text, ',')) {
    std::vector<std::uint64_t> numbers;
    // Only the pieces that read are counted, so "3-x" ends up as the single index 3, while "1-2-3"
    // has three numbers and adds no range.
    for (const std::string_view piece : split(item, '-'))
      if (const auto n = base::parse_int<std::uint64_t>(base::trim(piece))) numbers.push_back(*n);
    // A lone number becomes both ends, so the lookup needs no separate case for single indices.
    if (numbers.size() == 1) out.push_back({numbers[0], numbers[0]});
    if (numbers.size() == 2) out.push_back({numbers[0], numbers[1]});
  }
  return out;
}

bool hide_list_holds(std::span<const HideRange> list, std::uint64_t index) {
  // Both ends are tested as given: 4-9 holds 9, but 9-4 holds nothing because no index is at least
  // 9 and at most 4. An empty list holds nothing either.
  return std::ranges::any_of(
      list, [&](const HideRange& r) { return r.first <= index && index <= r.last; });
}

void movers_hide(engine::World& world) {
  const auto value = env_text("GWR_HIDE");
  if (!value) return;
  const std::vector<HideRange> list = hide_list_parse(*value);
  if (list.empty()) return;
  for (const engine::Entity e : world.query<const TrackObject>().entities()) {
    if (!hide_list_holds(list, world.get<TrackObject>(e)->index)) continue;
    const engine::Visibility* vis = world.get<engine::Visibility>(e);
    // An object without the component gets one, and an object already hidden is not written again
    // on later frames. `vis` is not used after the insert, which could move the component's
    // storage.
    if (vis == nullptr || *vis != engine::Visibility::Hidden)
      world.insert(e, engine::Visibility::Hidden);
  }
}

// ---- GWR_DECAL_CHECK ---------------------------------------------------------------------------

namespace {

// Takes both letter cases. The empty result for other characters is what lets decal_check_region
// reject a bad string instead of reading it as zero.
std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// One of the game's 48-byte decal entries, in the fields the check compares.
struct GameDecal {
  std::array<std::int32_t, 3> origin{};
  // Four triples of signed 16-bit values, taken from bytes 12 to 35 of the entry.
  std::array<std::array<std::int16_t, 3>, 4> offs{};
  std::array<std::uint8_t, 2> uv0{};
  std::array<std::uint8_t, 2> size{};
  std::uint8_t slot = 0;
  std::uint8_t scale = 0;
  std::uint8_t intensity = 0;
  std::uint16_t tpage_add = 0;
};

// The span must hold at least 45 bytes, as nothing here checks its length; decal_check_report
// passes exactly DECAL_ENTRY_SIZE. Bytes 42 and 45 to 47 are not read, so a difference there does
// not show in the check.
GameDecal game_decal(std::span<const std::uint8_t> e) {
  GameDecal d;
  d.origin = {le_i32(e, 0), le_i32(e, 4), le_i32(e, 8)};
  // Each triple takes 6 bytes: c = 3, a = 2 reads at 12 + 18 + 4 = 34, which ends just before uv0
  // at 36.
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t a = 0; a < 3; ++a) d.offs[c][a] = le_i16(e, 12 + 6 * c + 2 * a);
  // The two pairs are interleaved in the entry: uv0 has the even bytes 36 and 38, size the odd
  // bytes 37 and 39.
  d.uv0 = {e[36], e[38]};
  d.size = {e[37], e[39]};
  d.slot = e[40];
  d.scale = e[41];
  d.intensity = e[43];
  d.tpage_add = e[44];
  return d;
}

// The comparison is exact, with no tolerance: one differing unit in one offset is enough for a
// DIFF line.
bool same_decal(const GameDecal& g, const ShadowRec& p) {
  return g.origin == p.origin && g.offs == p.offs && g.uv0 == p.uv0 && g.size == p.size &&
         g.slot == p.slot && g.scale == p.scale && g.intensity == p.intensity &&
         g.tpage_add == p.tpage_add;
}

std::string game_decal_text(const GameDecal& d) {
  std::vector<std::string> offs;
  // Each triple is turned into its own bracketed text first, so that the outer join can list them
  // as "[1, 2, 3], [4, 5, 6]".
  for (const auto& c : d.offs) offs.push_back(fmt::format("[{}]", fmt::join(c, ", ")));
  return fmt::format("([{}], [{}], [{}, {}], [{}, {}], {}, {}, {}, {})", fmt::join(d.origin, ", "),
                     fmt::join(offs, ", "), d.uv0[0], d.uv0[1], d.size[0], d.size[1], d.slot,
                     d.scale, d.intensity, d.tpage_add);
}

std::string region_fault(std::string_view key, std::string_view what) {
  return fmt::format("decal check {}: {}", key, what);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decal_check_region(std::string_view json,
                                                                         std::string_view key) {
  // This is a plain text search, not a JSON parser: the key must be followed by a colon, one space
  // and a quote. Other spacing counts as a missing key, and the first occurrence wins.
  const std::string marker = fmt::format("\"{}\": \"", key);
  const std::size_t at = json.find(marker);
  if (at == std::string_view::npos) return std::unexpected(std::string(key));
  const std::size_t start = at + marker.size();
  const std::size_t end = json.find('"', start);
  if (end == std::string_view::npos) return std::unexpected(region_fault(key, "no closing quote"));
  // An empty value passes as zero bytes, so callers have to check the length they need.
  const std::string_view hex = json.substr(start, end - start);
  if (hex.size() % 2 != 0)
    return std::unexpected(region_fault(key, "not a hexadecimal byte string"));
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto hi = hex_digit(hex[i]);
    const auto lo = hex_digit(hex[i + 1]);
    if (!hi || !lo) return std::unexpected(region_fault(key, "not a hexadecimal byte string"));
    // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
    out.push_back(static_cast<std::uint8_t>(*hi << 4 | *lo));
  }
  return out;
}

std::expected<std::string, std::string> decal_check_report(const FxTables& tables,
                                                           std::span<const assets::TerFace> faces,
                                                           std::string_view json) {
  // The four regions are read before any is interpreted, and the first one that fails decides the
  // error text.
  const auto objects = decal_check_region(json, DECAL_KEY_OBJECTS);
  if (!objects) return std::unexpected(objects.error());
  const auto count = decal_check_region(json, DECAL_KEY_COUNT);
  if (!count) return std::unexpected(count.error());
  const auto list = decal_check_region(json, DECAL_KEY_LIST);
  if (!list) return std::unexpected(list.error());
  const auto pointer = decal_check_region(json, DECAL_KEY_FACES);
  if (!pointer) return std::unexpected(pointer.error());

  if (count->empty()) return std::unexpected(region_fault(DECAL_KEY_COUNT, "no bytes"));
  // The count is one byte and so can reach 255. It is checked against the maximum before it is
  // used to size or index anything.
  const std::size_t n = (*count)[0];
  if (n > DECAL_ENTRIES_MAX) {
    return std::unexpected(
        region_fault(DECAL_KEY_COUNT, fmt::format("{} entries, at most {}", n, DECAL_ENTRIES_MAX)));
  }
  // Three entries need 3 * 48 = 144 bytes. This check is what keeps every subspan in the loop
  // below inside the list; bytes past the counted entries are ignored.
  if (list->size() < n * DECAL_ENTRY_SIZE) {
    return std::unexpected(region_fault(
        DECAL_KEY_LIST, fmt::format("{} bytes hold fewer than {} entries", list->size(), n)));
  }
  if (pointer->size() < 4) {
    return std::unexpected(
        region_fault(DECAL_KEY_FACES, fmt::format("{} bytes, need 4", pointer->size())));
  }

  // The image starts as zeros and receives only the object slots, so whatever else the builder
  // reads from it is zero.
  sim::PsMem ram = sim::mem_new(std::vector<std::uint8_t>(sim::MEM_RAM_SIZE),
                                std::vector<std::uint8_t>(sim::MEM_SCRATCH_SIZE));
  // A longer region is cut to the slots' size; a shorter one leaves the rest of the slots zero.
  const std::span<const std::uint8_t> slots(
      objects->data(), std::min<std::size_t>(objects->size(), DECAL_OBJECTS_SIZE));
  if (!sim::mem_copy_in(ram, DECAL_OBJECTS_ADDR, slots))
    return std::unexpected(region_fault(DECAL_KEY_OBJECTS, "does not fit the RAM image"));

  FxSessionView view;
  view.faces = faces;
  // The pointer is a little-endian word: bytes 00 00 10 80 give 0x80100000. The cast to unsigned
  // matters because such addresses have the top bit set.
  view.face_base = static_cast<std::uint32_t>(le_i32(*pointer, 0));
  // The lookup holds a reference to `view`, so `view` has to stay alive and filled in until
  // kartfx_ram_objects returns.
  const NormalLookup lookup = [&view](std::uint32_t face) { return fx_face_normal(view, face); };
  std::vector<ShadowRec> port;
  kartfx_ram_objects(tables, ram, lookup, port);

  std::string out;
  std::size_t exact = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const GameDecal game =
        game_decal(std::span(*list).subspan(i * DECAL_ENTRY_SIZE, DECAL_ENTRY_SIZE));
    // Entries are paired by origin, not by position, so a different build order is no difference.
    // If several port records share an origin, the first one is compared.
    const auto match =
        std::ranges::find_if(port, [&](const ShadowRec& r) { return r.origin == game.origin; });
    const bool same = match != port.end() && same_decal(game, *match);
    if (same) ++exact;
    out += fmt::format("decal check: game {} port {} {}\n", game_decal_text(game),
                       match != port.end() ? fmt::format("Some({})", debug(*match)) : "None",
                       same ? "exact" : "DIFF");
  }
  // Port records without a game entry get no line of their own; they show only as a "port built"
  // number larger than the matches account for.
  out += fmt::format("decal check: {} of {} game entries exact; port built {}\n", exact, n,
                     port.size());
  return out;
}

void movers_decal_check(engine::World& world) {
  const auto path = env_text("GWR_DECAL_CHECK");
  if (!path) return;
  const FxTables* tables = world.get_resource<FxTables>();
  const RaceRes* race = world.get_resource<RaceRes>();
  // Until the tables and a live race exist this returns without output, and the next frame tries
  // again. The file is not read before then.
  if (tables == nullptr || race == nullptr) return;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
  if (live == nullptr || *live == nullptr) return;

  const auto text = base::read_text_file(*path);
  if (!text) {
    // The code below dereferences `text`, so it relies on this call not returning.
    base::fatal(fmt::format("decal check json: {}: {}", *path, base::io_error_text(text.error())));
  }
  const auto report = decal_check_report(*tables, (*live)->session.world.terrain.faces, *text);
  if (!report) base::fatal(report.error());
  fmt::print(stderr, "{}", *report);
  // The run ends with success even when entries differ; the result of the comparison is only in
  // the printed report.
  world.send(engine::AppExit::success());
}

}  // namespace gw::game
