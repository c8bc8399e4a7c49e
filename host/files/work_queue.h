// A bounded queue between two threads: the producer waits while it is full, the consumer while it
// is empty; closing it lets the consumer drain what is left and then see the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace host {

template <typename T>
class WorkQueue {
 public:
  explicit WorkQueue(size_t capacity) : capacity_(capacity) {}

  // False once the queue has been closed (the item is dropped).
  bool push(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return items_.size() < capacity_ || closed_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    posted();
    return true;
  }
  // Without waiting: false (and the item dropped) when full or closed.
  bool try_push(T item) {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    posted();
    return true;
  }
  // Nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    return take();
  }
  // As pop, but first looks for an item for a while without sleeping: a consumer that sleeps between
  // items costs the producer a system call to wake it for each.
  std::optional<T> pop_spinning(std::chrono::nanoseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!available_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    return pop();
  }
  // Takes an item if there is one, without waiting.
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return take();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    available_.store(true, std::memory_order_release);
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  // Under the lock.
  void posted() {
    available_.store(true, std::memory_order_release);
    ready_.notify_one();
  }
  T take() {
    T item = std::move(items_.front());
    items_.pop_front();
    available_.store(!items_.empty() || closed_, std::memory_order_release);
    room_.notify_one();
    return item;
  }

  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<T> items_;
  bool closed_ = false;
  std::atomic<bool> available_{false};  // an item or the end to be had: looked at without the lock
};

}  // namespace host
