// game/shell/objvis.hpp: which course objects are drawn, and for which player's view: once per
// start from the scene's static rules, or every tick from the game's own visibility data (zones,
// paths, group masks, draw distances); and far camera 1, attached once per start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/dat.hpp"
#include "engine/app/app.hpp"

namespace gw::game {

struct SceneObjects;

/// The draw distances of the title and ending courses, used instead of the course's own.
inline constexpr std::array<std::int32_t, 3> TITLE_ENDING_LIMITS = {5000, 4616, 1139};

/// A set of course object keys, by object index.
class ObjectSet {
 public:
  explicit ObjectSet(std::size_t objects = 0) : has_(objects, 0) {}
  void add(std::uint64_t key);
  bool contains(std::uint64_t key) const { return key < has_.size() && has_[key] != 0; }
  std::size_t size() const { return count_; }

 private:
  std::vector<std::uint8_t> has_;
  std::size_t count_ = 0;
};

/// A camera as the game's visibility data sees it: eye in world units / 32, rows of 4096 = 1.0.
struct VisCamera {
  assets::DatPoint eye;
  assets::DatMatrix matrix{};
};

/// The objects one view sees: its zone (remembered in `objects` for the view, 0 or 1), the
/// nearest node of the zone's path, that node's group mask (all groups without a usable path),
/// and the view and distance tests with the title/ending, split or one-view limits.
ObjectSet view_visible_objects(bool title_or_ending, bool split, SceneObjects& objects,
                               const VisCamera& camera, std::size_t view);

/// The `--debug-vis` line: "tick {} eye [x, y, z] zone {} node Some(n)|None drawn {} of {}
/// entities".
std::string objvis_debug_line(std::uint64_t tick, const assets::DatPoint& eye, std::uint64_t zone,
                              std::optional<std::uint64_t> node, std::size_t drawn,
                              std::size_t entities);

/// What the visibility system reads of the process: the relaunch count, whether the course is
/// the title or the ending, and whether `--debug-vis` was given.
struct ObjVisContext {
  std::uint32_t generation = 0;
  bool title_or_ending = false;
  bool debug_vis = false;
};

/// The system's body with the process read for it; for the system's own runs only (it keeps its
/// state in the running system's locals).
void track_objects_visibility_with(engine::World& world, const ObjVisContext& context);

/// Update: attaches far camera 1 once per start, then selects the drawn course objects: once by
/// the static rules, or (with `faithful_draw_distance`, or on the title and ending courses) at
/// every new tick by the game's visibility data for one or two views, writing each object's
/// visibility and eye mask only when they change.
void track_objects_visibility(engine::World& world);

}  // namespace gw::game
