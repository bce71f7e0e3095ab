// What the pages make from the preference store (the menu as rendered, the login tokens of a
// browser), kept until the store changes. Used under the module lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/preference_store.h"

namespace mobile {

// Up to `kEntries` values by key, all dropped at the next change of the preference store; past
// that many keys the oldest goes, so no client can make it grow.
template <class Key, class Value, std::size_t kEntries>
class KeptFromPrefs {
 public:
  // The value kept for `key`, or the one `make` makes now. Valid until the next call.
  template <class Make>
  const Value& Get(const Key& key, Make&& make) {
    const std::uint64_t changes = KTRModule::PrefsChangeCount();
    if (changes != changes_) {
      entries_.clear();
      changes_ = changes;
    }
    for (const auto& [kept_key, value] : entries_) {
      if (kept_key == key) return value;
    }
    if (entries_.size() == kEntries) entries_.erase(entries_.begin());
    // Read again after `make`, which may itself open the store.
    Value value = make();
    if (KTRModule::PrefsChangeCount() != changes_) {
      entries_.clear();
      changes_ = KTRModule::PrefsChangeCount();
    }
    return entries_.emplace_back(key, std::move(value)).second;
  }

 private:
  std::uint64_t changes_ = 0;
  std::vector<std::pair<Key, Value>> entries_;
};

}  // namespace mobile
