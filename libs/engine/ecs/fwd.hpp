// libs/engine/ecs/fwd.hpp: forward declarations of the framework's types, for headers that only
// name them.
#pragma once

namespace gw::engine {

struct Entity;
class World;
class Commands;
class EntityCommands;
class Schedule;
struct System;
template <class... Cs>
class Query;
template <class M>
class Messages;
template <class T>
class Assets;
template <class T>
class Handle;
class App;

}  // namespace gw::engine
