// libs/engine/ecs/asset.hpp: typed asset stores with reference-counted handles and change lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace gw::engine {

/// A reference to an asset in an `Assets<T>` store. A strong handle keeps the asset alive: when
/// the last strong handle is gone, the store frees the asset at its next collection (once a
/// frame, in `Last`). A weak handle only names it. The default handle names nothing.
template <class T>
class Handle {
 public:
  Handle() = default;

  std::uint32_t id() const { return id_; }
  bool valid() const { return id_ != INVALID; }
  bool is_strong() const { return token_ != nullptr; }
  Handle weak() const { return Handle{id_, nullptr}; }

  friend bool operator==(const Handle& a, const Handle& b) { return a.id_ == b.id_; }

 private:
  template <class U>
  friend class Assets;
  static constexpr std::uint32_t INVALID = UINT32_MAX;
  Handle(std::uint32_t id, std::shared_ptr<const std::uint32_t> token)
      : id_(id), token_(std::move(token)) {}

  std::uint32_t id_ = INVALID;
  std::shared_ptr<const std::uint32_t> token_;
};

/// What happened to an asset since the consumer (the renderer) last took the list.
enum class AssetChange : std::uint8_t { Added, Modified, Removed };

struct AssetEvent {
  AssetChange change;
  std::uint32_t id;
};

/// The store of one asset type, kept as a resource (`App::init_asset<T>()`).
template <class T>
class Assets {
 public:
  /// Adds an asset and returns the one strong handle to it.
  Handle<T> add(T asset) {
    const std::uint32_t id = next_id_++;
    auto token = std::make_shared<const std::uint32_t>(id);
    entries_.emplace(id, Entry{std::move(asset), token, 1});
    pending_[id] = AssetChange::Added;
    return Handle<T>{id, std::move(token)};
  }

  const T* get(const Handle<T>& h) const {
    auto it = entries_.find(h.id());
    return it == entries_.end() ? nullptr : &it->second.value;
  }
  /// The asset for writing; counts as a change (its version goes up, consumers re-read it).
  T* get_mut(const Handle<T>& h) {
    auto it = entries_.find(h.id());
    if (it == entries_.end()) return nullptr;
    mark_modified(it);
    return &it->second.value;
  }
  /// Replaces the content of an existing asset; false when the handle names none.
  bool set(const Handle<T>& h, T asset) {
    T* slot = get_mut(h);
    if (slot == nullptr) return false;
    *slot = std::move(asset);
    return true;
  }
  /// Removes the asset now, whoever still holds handles to it.
  bool remove(const Handle<T>& h) {
    auto it = entries_.find(h.id());
    if (it == entries_.end()) return false;
    entries_.erase(it);
    note_removed(h.id());
    return true;
  }
  bool contains(const Handle<T>& h) const { return entries_.contains(h.id()); }
  std::size_t size() const { return entries_.size(); }
  /// Goes up with every change of the asset; 0 when the handle names none.
  std::uint64_t version(const Handle<T>& h) const {
    auto it = entries_.find(h.id());
    return it == entries_.end() ? 0 : it->second.version;
  }

  /// Frees every asset no strong handle refers to any more; returns how many.
  std::size_t free_unused() {
    std::size_t n = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.token.expired()) {
        note_removed(it->first);
        it = entries_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }

  /// The changes since the last call, one per asset in id order, folded together: added then
  /// modified is still "added", and an asset added and removed in between is not reported.
  std::vector<AssetEvent> take_events() {
    std::vector<AssetEvent> out;
    out.reserve(pending_.size());
    for (const auto& [id, change] : pending_) out.push_back({change, id});
    pending_.clear();
    return out;
  }

  /// Calls f(weak handle, asset) for every asset, in id order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [id, entry] : entries_) f(Handle<T>{id, nullptr}, entry.value);
  }

 private:
  struct Entry {
    T value;
    std::weak_ptr<const std::uint32_t> token;
    std::uint64_t version;
  };
  void mark_modified(typename std::map<std::uint32_t, Entry>::iterator it) {
    it->second.version += 1;
    pending_.try_emplace(it->first, AssetChange::Modified);  // an unseen "added" stays
  }
  void note_removed(std::uint32_t id) {
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second == AssetChange::Added)
      pending_.erase(it);  // the consumer never saw it
    else
      pending_[id] = AssetChange::Removed;
  }

  std::map<std::uint32_t, Entry> entries_;
  std::map<std::uint32_t, AssetChange> pending_;
  std::uint32_t next_id_ = 0;
};

}  // namespace gw::engine
