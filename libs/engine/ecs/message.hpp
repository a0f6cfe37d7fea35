// libs/engine/ecs/message.hpp: messages between systems: a double-buffered queue per message
// type, read through readers that each remember what they have seen.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace gw::engine {

/// The queue of one message type, kept as a resource. A message lives through the frame it was
/// sent in and the next one (update() runs once a frame, early in `First`), so every system sees
/// it once whatever the order of sender and reader.
template <class M>
class Messages {
 public:
  void send(M message) { newer_.push_back({next_id_++, std::move(message)}); }

  /// Drops the messages of the frame before last and starts a new frame's buffer.
  void update() {
    older_ = std::move(newer_);
    newer_.clear();
  }

  /// Messages still held.
  std::size_t size() const { return older_.size() + newer_.size(); }
  /// The id the next message will get; a reader at this id has seen everything.
  std::uint64_t next_id() const { return next_id_; }

  /// Calls f(message) for every held message with id >= from, oldest first.
  template <class F>
  void for_each_from(std::uint64_t from, F&& f) const {
    for (const Entry& e : older_)
      if (e.id >= from) f(e.value);
    for (const Entry& e : newer_)
      if (e.id >= from) f(e.value);
  }

 private:
  struct Entry {
    std::uint64_t id;
    M value;
  };
  std::vector<Entry> older_;
  std::vector<Entry> newer_;
  std::uint64_t next_id_ = 0;
};

/// One reader's cursor. Each reader sees every message once; two readers see the same messages.
template <class M>
class MessageReader {
 public:
  /// Copies of the messages this reader has not seen yet, oldest first.
  std::vector<M> read(const Messages<M>& messages) {
    std::vector<M> out;
    messages.for_each_from(cursor_, [&](const M& m) { out.push_back(m); });
    cursor_ = messages.next_id();
    return out;
  }
  /// Marks everything held as seen without copying it.
  void clear(const Messages<M>& messages) { cursor_ = messages.next_id(); }

 private:
  std::uint64_t cursor_ = 0;
};

}  // namespace gw::engine
