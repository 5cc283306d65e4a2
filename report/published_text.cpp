#include "report/published_text.h"

#include <algorithm>
#include <thread>

void PublishedText::Set(std::wstring_view text) {
  std::lock_guard<std::mutex> lock(write_lock_);
  const size_t n = std::min(text.size(), kCapacity);
  const uint64_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < n; ++i) chars_[i].store(text[i], std::memory_order_relaxed);
  size_.store(n, std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
}

std::wstring PublishedText::Get() const {
  // A write copies at most kCapacity characters; the reader gives way to it
  // and tries again, and gives up only when the writer stopped in the middle
  // (crashed) or writes without pause.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (attempt) std::this_thread::yield();
    const uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    const size_t n = std::min(size_.load(std::memory_order_relaxed), kCapacity);
    std::wstring out(n, L'\0');
    for (size_t i = 0; i < n; ++i) out[i] = chars_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return out;
  }
  return std::wstring();
}
