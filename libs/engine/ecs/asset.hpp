// libs/engine/ecs/asset.hpp: typed asset stores with reference-counted handles and change lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace gw::engine {

/// A reference to an asset in an `Assets<T>` store: a slot and the slot's generation, so a
/// handle to a freed asset never finds the asset that reuses its slot. A strong handle keeps the
/// asset alive: when the last strong handle is gone, the store frees the asset at its next
/// collection (once a frame, in `Last`). A weak handle only names it. The default handle names
/// nothing.
template <class T>
class Handle {
 public:
  Handle() = default;

  /// The slot, unique among the store's live assets (a freed slot is reused later).
  std::uint32_t id() const { return index_; }
  std::uint32_t generation() const { return generation_; }
  bool valid() const { return index_ != INVALID; }
  bool is_strong() const { return token_ != nullptr; }
  Handle weak() const { return Handle{index_, generation_, nullptr}; }
  /// How many strong handles to the asset exist (0 for a weak or default handle).
  long strong_count() const { return token_ ? token_.use_count() : 0; }

  friend bool operator==(const Handle& a, const Handle& b) {
    return a.index_ == b.index_ && a.generation_ == b.generation_;
  }

 private:
  template <class U>
  friend class Assets;
  static constexpr std::uint32_t INVALID = UINT32_MAX;
  Handle(std::uint32_t index, std::uint32_t generation, std::shared_ptr<const std::uint32_t> token)
      : index_(index), generation_(generation), token_(std::move(token)) {}

  std::uint32_t index_ = INVALID;
  std::uint32_t generation_ = 0;
  std::shared_ptr<const std::uint32_t> token_;
};

/// What happened to an asset since the consumer last took the list.
enum class AssetChange : std::uint8_t { Added, Modified, Removed };

struct AssetEvent {
  AssetChange change;
  std::uint32_t id;
};

/// The store of one asset type, kept as a resource (`App::init_asset<T>()`). Lookups are by slot,
/// so a frame may resolve thousands of handles cheaply. Another thread may read the assets
/// through a store that shares them (`share_from`): a change made here while they are shared
/// copies the changed asset first, so the reader keeps the version it was given.
template <class T>
class Assets {
 public:
  /// Adds an asset and returns the one strong handle to it.
  Handle<T> add(T asset) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[index];
    auto token = std::make_shared<const std::uint32_t>(index);
    s.value = std::make_shared<T>(std::move(asset));
    s.token = token;
    s.version = 1;
    ++live_;
    pending_[index] = AssetChange::Added;
    return Handle<T>{index, s.generation, std::move(token)};
  }

  const T* get(const Handle<T>& h) const {
    const Slot* s = slot(h);
    return s ? &*s->value : nullptr;
  }
  /// The asset for writing; counts as a change (its version goes up, consumers re-read it).
  /// While a view shares the asset, the change is made on a copy: a pointer `get` gave before
  /// shows the version before and lives only as long as the view holds it.
  T* get_mut(const Handle<T>& h) {
    Slot* s = const_cast<Slot*>(slot(h));
    if (s == nullptr) return nullptr;
    s->version += 1;
    pending_.try_emplace(h.id(), AssetChange::Modified);  // an unseen "added" stays
    if (s->value.use_count() > 1)
      s->value = std::make_shared<T>(std::as_const(*s->value));
    else
      // The last sharer may have let go on another thread: its reads come before our writes.
      std::atomic_thread_fence(std::memory_order_acquire);
    return s->value.get();
  }
  /// Replaces the content of an existing asset; false when the handle names none.
  bool set(const Handle<T>& h, T asset) {
    T* p = get_mut(h);
    if (p == nullptr) return false;
    *p = std::move(asset);
    return true;
  }
  /// Removes the asset now, whoever still holds handles to it.
  bool remove(const Handle<T>& h) {
    if (slot(h) == nullptr) return false;
    release(h.id());
    return true;
  }
  bool contains(const Handle<T>& h) const { return slot(h) != nullptr; }
  std::size_t size() const { return live_; }
  /// Goes up with every change of the asset; 0 when the handle names none.
  std::uint64_t version(const Handle<T>& h) const {
    const Slot* s = slot(h);
    return s ? s->version : 0;
  }

  /// Makes this store a read-only view of `from` as it is now, sharing its assets rather than
  /// copying them (the slot table is copied); handles of `from` find the same assets here.
  /// Meant for a reader on another thread, which calls `clear` when done so that later changes
  /// in `from` need not copy.
  void share_from(const Assets& from) {
    slots_.resize(from.slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].value = from.slots_[i].value;
      slots_[i].generation = from.slots_[i].generation;
      slots_[i].version = from.slots_[i].version;
      slots_[i].token.reset();  // a view frees nothing
    }
    free_.clear();
    live_ = from.live_;
    pending_.clear();
  }
  /// Empties the store; handles to its assets find nothing (the table's memory is kept).
  void clear() {
    slots_.clear();
    free_.clear();
    live_ = 0;
    pending_.clear();
  }

  /// Frees every asset no strong handle refers to any more; returns how many.
  std::size_t free_unused() {
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].value && slots_[i].token.expired()) {
        release(i);
        ++n;
      }
    }
    return n;
  }

  /// The changes since the last call, one per slot in slot order, folded together: added then
  /// modified is still "added", and an asset added and removed in between is not reported.
  std::vector<AssetEvent> take_events() {
    std::vector<AssetEvent> out;
    out.reserve(pending_.size());
    for (const auto& [id, change] : pending_) out.push_back({change, id});
    pending_.clear();
    return out;
  }

  /// Calls f(weak handle, asset) for every asset, in slot order.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(Handle<T>{i, slots_[i].generation, nullptr}, *slots_[i].value);
  }

 private:
  struct Slot {
    std::shared_ptr<T> value;  // shared with stores that `share_from` this one
    std::weak_ptr<const std::uint32_t> token;
    std::uint32_t generation = 0;
    std::uint64_t version = 0;
  };
  const Slot* slot(const Handle<T>& h) const {
    if (h.id() >= slots_.size()) return nullptr;
    const Slot& s = slots_[h.id()];
    return s.value && s.generation == h.generation() ? &s : nullptr;
  }
  void release(std::uint32_t index) {
    Slot& s = slots_[index];
    s.value.reset();
    s.token.reset();
    s.version = 0;
    ++s.generation;
    free_.push_back(index);
    --live_;
    auto it = pending_.find(index);
    if (it != pending_.end() && it->second == AssetChange::Added)
      pending_.erase(it);  // the consumer never saw it
    else
      pending_[index] = AssetChange::Removed;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
  std::map<std::uint32_t, AssetChange> pending_;
};

}  // namespace gw::engine
