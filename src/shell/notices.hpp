#pragma once
// Notices between features inside the process: a feature tells that
// something happened (a session was opened) and whoever listens acts on it,
// without the teller knowing who that is. Listeners are called on the
// teller's thread, in the order they were added, and must not wait.

#include <functional>
#include <map>
#include <mutex>
#include <typeindex>
#include <vector>

namespace quillmost::shell {

class Notices {
 public:
  template <class Notice>
  void listen(std::function<void(const Notice&)> listener) {
    std::lock_guard lock(mutex_);
    listeners_[std::type_index(typeid(Notice))].push_back(
        [listener = std::move(listener)](const void* notice) { listener(*static_cast<const Notice*>(notice)); });
  }

  template <class Notice>
  void tell(const Notice& notice) const {
    std::vector<std::function<void(const void*)>> listeners;
    {
      std::lock_guard lock(mutex_);
      auto it = listeners_.find(std::type_index(typeid(Notice)));
      if (it == listeners_.end()) return;
      listeners = it->second;
    }
    for (const auto& listener : listeners) listener(&notice);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::vector<std::function<void(const void*)>>> listeners_;
};

}  // namespace quillmost::shell
