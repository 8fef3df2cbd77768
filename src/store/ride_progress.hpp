#pragma once
// A ride kept on disk while it is ridden, and finished at the next start when
// the program never got to finish it (killed, crashed, power lost).
//
//   keep_ride_progress(store, id, new_samples, blocks_so_far);   // every few seconds
//   finish_unfinished_rides(store);                              // at start-up
//
// Both are all or nothing: one transaction each, rolled back on any failure,
// so a kill at any instant leaves either the earlier state or the new one.

#include "store/ride_samples.hpp"
#include "store/ride_store.hpp"

#include <span>
#include <vector>

namespace quillmost::store {

// Appends the samples (none of them kept before) and, when `blocks` is given,
// replaces the ride's blocks with them.
StoreResult<void> keep_ride_progress(RideStore& store, RideId ride_id, std::span<const RideSample> samples,
                                     const std::vector<RideBlockRow>* blocks);

// Replaces the ride's blocks, in one transaction.
StoreResult<void> replace_ride_blocks(RideStore& store, RideId ride_id, std::span<const RideBlockRow> blocks);

// Every unfinished ride with at least one sample gets what the end of a ride
// gives it: the summary and power bests computed from its samples and the
// finished mark (which queues it for upload); the blocks kept while it ran
// stay. Each ride is finished in a transaction of its own; answers the ids
// finished, oldest first. A ride without samples is left as it is.
StoreResult<std::vector<RideId>> finish_unfinished_rides(RideStore& store);

}  // namespace quillmost::store
