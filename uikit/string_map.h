// CStdStringPtrMap: the framework's string-keyed map of pointers (control
// names, default attribute lists, styles). A fixed number of buckets chosen
// with Resize; every lookup writes to the framework log the bucket and
// entry counts ("CStdStringPtrMap::Find_: %d, %d") and each entry it
// compares ("CStdStringPtrMap::Find: %s, %s", the entry's key and the key
// searched). A lookup may move the found entry to the front of its bucket.
// Values are not owned.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "uikit/ui_log.h"

namespace UiKit {

template <typename T>
class CStdStringPtrMap {
 public:
  explicit CStdStringPtrMap(int buckets = 83) { Resize(buckets); }

  // Drops every entry and makes `buckets` buckets.
  void Resize(int buckets) {
    buckets_.assign(static_cast<size_t>(buckets < 1 ? 1 : buckets), {});
    count_ = 0;
  }

  T* Find(std::wstring_view key, bool move_to_front = true) {
    auto& bucket = buckets_[Hash(key)];
    UILOG("[INFO] %d - CStdStringPtrMap::Find_: %d, %d", static_cast<int>(buckets_.size()), count_);
    std::string wanted;
    if (IsFrameworkLogOpen()) wanted = platform::WideToAnsi(key);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (IsFrameworkLogOpen()) {
        UILOG("[INFO] %d - CStdStringPtrMap::Find: %s, %s", platform::WideToAnsi(it->first).c_str(), wanted.c_str());
      }
      if (it->first == key) {
        if (move_to_front && it != bucket.begin()) bucket.splice(bucket.begin(), bucket, it);
        return &bucket.front().second;
      }
    }
    return nullptr;
  }

  // Adds the entry unless the key is there already (the first one stays).
  bool Insert(std::wstring_view key, T value) {
    auto& bucket = buckets_[Hash(key)];
    for (auto& e : bucket) {
      if (e.first == key) return false;
    }
    bucket.emplace_front(std::wstring(key), std::move(value));
    ++count_;
    return true;
  }

  // Adds or replaces.
  void Set(std::wstring_view key, T value) {
    auto& bucket = buckets_[Hash(key)];
    for (auto& e : bucket) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    bucket.emplace_front(std::wstring(key), std::move(value));
    ++count_;
  }

  bool Remove(std::wstring_view key) {
    auto& bucket = buckets_[Hash(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (it->first == key) {
        bucket.erase(it);
        --count_;
        return true;
      }
    }
    return false;
  }

  // Removes every entry whose value satisfies `pred`.
  void RemoveIf(const std::function<bool(const T&)>& pred) {
    for (auto& bucket : buckets_) {
      for (auto it = bucket.begin(); it != bucket.end();) {
        if (pred(it->second)) {
          it = bucket.erase(it);
          --count_;
        } else {
          ++it;
        }
      }
    }
  }

  void Clear() { Resize(static_cast<int>(buckets_.size())); }
  int GetSize() const { return count_; }

 private:
  size_t Hash(std::wstring_view key) const {
    size_t h = 0;
    for (wchar_t c : key) h = (h << 5) + h + static_cast<size_t>(c);
    return h % buckets_.size();
  }

  std::vector<std::list<std::pair<std::wstring, T>>> buckets_;
  int count_ = 0;
};

}  // namespace UiKit
