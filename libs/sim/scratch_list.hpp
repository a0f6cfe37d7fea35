// libs/sim/scratch_list.hpp: a short working list of a step that lives on the stack.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace gw::sim {

/// The stack room of the kart lists: a race has at most eight karts and a few extras.
inline constexpr std::size_t KART_SCRATCH = 16;

/// `n` values of working memory, all set to `fill`: on the stack up to `N` values (every kart
/// list of a race fits), on the heap only beyond, so that a running race does not allocate.
template <class T, std::size_t N>
class ScratchList {
 public:
  ScratchList(std::size_t n, const T& fill) {
    if (n > N) {
      more_.assign(n, fill);
      values_ = more_;
    } else {
      std::fill_n(fixed_.begin(), n, fill);
      values_ = std::span<T>(fixed_).first(n);
    }
  }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;

  std::span<T> span() { return values_; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  T& operator[](std::size_t i) { return values_[i]; }
  auto begin() { return values_.begin(); }
  auto end() { return values_.end(); }

 private:
  std::array<T, N> fixed_{};
  std::vector<T> more_;
  std::span<T> values_;
};

}  // namespace gw::sim
