#pragma once
// The ride database as every user of `rides.sqlite` takes it: the store with
// the one lock that guards it. The ride's recorder, the ride history's
// commands, the uploads and the plan's progress view all reach the store
// through the one `RideDatabase` of the process (the managed state "rides"),
// so the lock lives here and nowhere else.
//
//   auto rides = std::make_shared<store::RideDatabase>(std::make_shared<store::RideStore>(std::move(*opened)));
//   store::commands::list_rides(rides->shared());           // the bodies lock it for their queries
//   rides->locked([&](store::RideStore& db) { return insert_row_and_numbers(db); });   // one step, no one between

#include "store/ride_store.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quillmost::store {

// The ride store and the lock that guards it, as the bodies take them.
struct SharedStore {
  std::mutex& lock;
  RideStore& store;
};

class RideDatabase {
 public:
  explicit RideDatabase(std::shared_ptr<RideStore> store) : store_(std::move(store)) {}
  RideDatabase(const RideDatabase&) = delete;
  RideDatabase& operator=(const RideDatabase&) = delete;

  SharedStore shared() { return {lock_, *store_}; }

  // Runs `work` on the store with the lock held and gives its result: the
  // statements of one step go in with no other user between them.
  template <class Work>
  decltype(auto) locked(Work&& work) {
    std::lock_guard held(lock_);
    return std::forward<Work>(work)(*store_);
  }

 private:
  std::shared_ptr<RideStore> store_;
  std::mutex lock_;
};

}  // namespace quillmost::store
