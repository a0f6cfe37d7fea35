// game/karts/effects_plugin.hpp: the effects' set-up and plugin: the course's effects tables read
// from the disc, the frame's effect scene reset at every boot, and the systems that build the
// effect scene, turn it into effect primitives and draw the pickup shadows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "fx/effects.hpp"

namespace gw::game {

/// The tables of a course read from an opened disc: the executable, the course's RAW file and its
/// decode. On failure, the text the program stops with: "read the executable ZQVX_518.26:
/// {error}", "course", "read RAW {file}: {error}", "env", "decode RAW {file}: {error}" or the
/// kart-effect tables' text.
std::expected<FxTables, std::string> fx_tables_read(const disc::DiscImage& disc,
                                                    std::uint8_t course_id);

// ---- set-up and plugin -----------------------------------------------------------------------

/// The Boot system: inserts `FxTables` for the current course, and `CaptureFrames` when the
/// arguments name a capture directory after "--replay-capture" that opens. A step that fails
/// stops the program with its text ("open the disc: {error}" first).
void effects_setup(engine::World& world);

/// The start-up function of every boot: an empty effect scene, no far karts in either view and no
/// look-ahead frame, so nothing of the previous course is drawn after a soft relaunch.
void effects_frame_setup(engine::World& world);

/// EffectsPlugin: the start-up function on the boot list, the effects pass, `effects_setup` in
/// Boot after the course scene's load, per frame the effect scene (captured or live) turned
/// into effect primitives after both of its builders, the effects screenshot tool after the
/// captured scene, and the pickup shadows (laid out in Boot, drawn after the kart shadows).
void effects_plugin(engine::App& app);

}  // namespace gw::game
