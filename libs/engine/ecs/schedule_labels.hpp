// libs/engine/ecs/schedule_labels.hpp: whether schedules refuse orders against unknown labels.
#pragma once

namespace gw::engine {

/// From now on in this process, building a schedule in which a system or set is ordered against
/// a label that names no system or set of it stops the program with that label's name. A whole
/// application asks for this; a test that builds a plugin alone, without the plugins its orders
/// name, does not.
void schedule_labels_require_known(bool on);

}  // namespace gw::engine
