// libs/engine/app/state.hpp: application states (an enum value as a resource) with enter and
// exit schedules run in `StateTransition`.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>

#include "engine/app/app.hpp"

namespace gw::engine {

/// The current value of state S.
template <class S>
struct State {
  S current;
};

/// The value S changes to at the next `StateTransition`, when one is set.
template <class S>
struct NextState {
  std::optional<S> pending;
  void set(S value) { pending = value; }
};

/// The schedule run when S takes this value, and the one run when S leaves it.
template <class S>
std::string on_enter(S value) {
  static_assert(std::is_enum_v<S>, "states are enums");
  return fmt::format("OnEnter({}={})", type_name<S>(), static_cast<long long>(value));
}
template <class S>
std::string on_exit(S value) {
  static_assert(std::is_enum_v<S>, "states are enums");
  return fmt::format("OnExit({}={})", type_name<S>(), static_cast<long long>(value));
}

/// A run condition: true while S is `value`.
template <class S>
Condition in_state(S value) {
  return [value](World& w) {
    const State<S>* s = w.get_resource<State<S>>();
    return s != nullptr && s->current == value;
  };
}

/// Registers state S starting at `initial` (a second call does nothing). In each `StateTransition`:
/// the first time, the initial value's enter schedule runs; afterwards a pending next value
/// different from the current one runs the old value's exit schedule, changes the state, then runs
/// the new value's enter schedule. A pending value equal to the current one is dropped without
/// transition.
template <class S>
void init_state(App& app, S initial) {
  if (app.world().has_resource<State<S>>()) return;  // registered already
  app.insert_resource(State<S>{initial}).insert_resource(NextState<S>{});
  app.add_system(schedules::STATE_TRANSITION, "state_transition<" + type_name<S>() + ">",
                 [entered = false](World& w) mutable {
                   if (!entered) {
                     entered = true;
                     w.try_run_schedule(on_enter(w.resource<State<S>>().current));
                   }
                   const NextState<S>* next = w.get_resource<NextState<S>>();
                   if (next == nullptr || !next->pending) return;
                   const S to = *next->pending;
                   w.resource_mut<NextState<S>>().pending.reset();
                   const S from = w.resource<State<S>>().current;
                   if (to == from) return;
                   w.try_run_schedule(on_exit(from));
                   w.resource_mut<State<S>>().current = to;
                   w.try_run_schedule(on_enter(to));
                 });
}

}  // namespace gw::engine
