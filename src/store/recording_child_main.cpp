// store-recording-child <rides.sqlite> <rows per commit>: records the samples
// of a very long ride into a new ride of the database, and after every commit
// writes on standard output how many samples are committed so far. The crash
// test kills it at a random point; it never ends on its own in that time.
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/ride_store.hpp"
#include "store/testing/temp_store.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

using namespace quillmost::store;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: store-recording-child <rides.sqlite> <rows per commit>\n", stderr);
    return 2;
  }
  std::size_t step = 0;
  std::string_view step_text = argv[2];
  if (std::from_chars(step_text.data(), step_text.data() + step_text.size(), step).ec != std::errc{} || step == 0) {
    std::fputs("rows per commit must be a positive number\n", stderr);
    return 2;
  }
  auto store = open_ride_store(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 3;
  }
  auto id = insert_ride(*store, "crash", 1, std::nullopt);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().message().c_str());
    return 3;
  }
  const std::vector<RideSample> samples = testing::synthetic_samples(200000);
  std::size_t committed = 0;
  while (committed < samples.size()) {
    std::span<const RideSample> part(samples.data() + committed, std::min(step, samples.size() - committed));
    if (auto done = insert_ride_samples(*store, *id, part); !done) {
      std::fprintf(stderr, "%s\n", done.error().message().c_str());
      return 4;
    }
    committed += part.size();
    // Only after the commit has returned: a count said is a count on disk.
    std::printf("%zu\n", committed);
    std::fflush(stdout);
  }
  return 0;
}
