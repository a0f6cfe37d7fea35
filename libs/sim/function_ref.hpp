#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace gw::sim {

/// A non-owning reference to a callable: what the tick hands its steps instead of a
/// std::function, so a step's callbacks cost no heap block. The callable must outlive the
/// reference (bind a named lambda, never a temporary). An empty one is false and must not be
/// called.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  FunctionRef() = default;

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, A...>) FunctionRef(F& f)
  noexcept  // NOLINT(google-explicit-constructor): stands in for the callable
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(o), std::forward<A>(a)...);
        }) {}

  explicit operator bool() const noexcept { return call_ != nullptr; }

  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

}  // namespace gw::sim
