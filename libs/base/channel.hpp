// libs/base/channel.hpp: an unbounded first-in first-out channel between threads: any number of
// senders, one receiver that can wait with a time limit, and a close that the owner of the
// receiving thread calls to end it. Sends never block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>

namespace gw::base {

enum class RecvError : std::uint8_t {
  /// Nothing was waiting (try_recv) or nothing arrived in time (recv_for).
  Empty = 0,
  /// The channel was closed and everything sent before has been received.
  Closed = 1,
};

template <class T>
class Channel {
 public:
  /// Appends `value`; false (and the value dropped) once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock{mutex_};
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    arrived_.notify_one();
    return true;
  }

  /// The oldest value without waiting.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock{mutex_};
    return take();
  }

  /// The oldest value, waiting at most `limit` for one to arrive.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock{mutex_};
    arrived_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); });
    return take();
  }

  /// Refuses further sends and wakes a waiting receiver; values already sent are still received.
  void close() {
    {
      std::lock_guard lock{mutex_};
      closed_ = true;
    }
    arrived_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock{mutex_};
    return closed_;
  }

 private:
  std::expected<T, RecvError> take() {
    if (!items_.empty()) {
      T value = std::move(items_.front());
      items_.pop_front();
      return value;
    }
    return std::unexpected(closed_ ? RecvError::Closed : RecvError::Empty);
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace gw::base
