#include "workout/summary.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace quillmost::workout {
namespace {

constexpr std::size_t rolling_seconds = 30;
// Seconds of a workout that are summed one by one, exactly as the rolling
// mean is defined: about 24 days, far beyond any real workout. Only a file
// with absurd durations goes past it; from there on steady stretches are
// multiplied out and long ramps summed in closed form, so that no file can
// make the summary take hours. Both agree with the per-second sum up to
// rounding in the last bits.
constexpr std::uint64_t walked_seconds_budget = std::uint64_t{1} << 21;

// Keeps the last 30 values of the series and the running sum of
// (rolling mean / 1000)^4.
class Rolling {
 public:
  void push(double value) {
    steady_run_ = value == last_ ? steady_run_ + 1 : 1;
    last_ = value;
    // The new value comes in first, then the one that leaves goes out.
    sum_ += value;
    if (count_ < rolling_seconds) {
      window_[(start_ + count_) % rolling_seconds] = value;
      ++count_;
    } else {
      sum_ -= window_[start_];
      window_[start_] = value;
      start_ = (start_ + 1) % rolling_seconds;
    }
    const double mean = sum_ / static_cast<double>(count_) / 1000.0;
    const double squared = mean * mean;
    fourth_sum_ += squared * squared;
    ++seconds_;
  }
  // The same value for `count` seconds.
  void push_steady(double value, std::uint64_t count) {
    std::uint64_t pushed = 0;
    while (pushed < count && (walking() || !(last_ == value && count_ == rolling_seconds &&
                                             steady_run_ >= rolling_seconds))) {
      push(value);
      ++pushed;
    }
    if (pushed < count) {
      // Past the budget, once the window holds only this value every further
      // second adds the same amount.
      const double mean = sum_ / static_cast<double>(count_) / 1000.0;
      const double squared = mean * mean;
      fourth_sum_ += squared * squared * static_cast<double>(count - pushed);
      seconds_ += count - pushed;
    }
  }
  // A linear ramp from `from` to `to` over n seconds (second i at
  // from + (to - from) * i / n).
  void push_ramp(double from, double to, std::uint32_t n) {
    auto value = [&](std::uint64_t i) { return from + (to - from) * static_cast<double>(i) / n; };
    std::uint64_t i = 0;
    while (i < n && (walking() || i < rolling_seconds)) push(value(i++));
    if (i == n) return;
    // Past the budget, with the window inside the ramp: seconds i .. n - 1
    // have the rolling mean r_k = from + d (k - 14.5), itself linear. Summed
    // around the midpoint so that odd powers cancel exactly.
    using wide = long double;
    const wide d = (static_cast<wide>(to) - from) / n;
    const wide m = static_cast<wide>(n) - static_cast<wide>(i);
    const wide mid = (static_cast<wide>(i) + (static_cast<wide>(n) - 1)) / 2;
    const wide a = (from + d * (mid - 14.5L)) / 1000;
    const wide ds = d / 1000;
    const wide sum_j2 = m * (m * m - 1) / 12;
    const wide sum_j4 = m * (m * m - 1) * (3 * m * m - 7) / 240;
    const wide total = m * a * a * a * a + 6 * a * a * ds * ds * sum_j2 + ds * ds * ds * ds * sum_j4;
    fourth_sum_ += static_cast<double>(total);
    seconds_ += n - i;
    // The window now holds the ramp's last 30 seconds.
    sum_ = 0;
    for (std::size_t k = 0; k < rolling_seconds; ++k) {
      window_[k] = value(n - rolling_seconds + k);
      sum_ += window_[k];
    }
    start_ = 0;
    count_ = rolling_seconds;
    last_ = -1;
    steady_run_ = 0;
  }
  std::uint64_t seconds() const { return seconds_; }
  double fourth_sum() const { return fourth_sum_; }

 private:
  bool walking() const { return seconds_ < walked_seconds_budget; }

  std::array<double, rolling_seconds> window_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
  double sum_ = 0;
  double fourth_sum_ = 0;
  std::uint64_t seconds_ = 0;
  double last_ = -1;
  std::size_t steady_run_ = 0;
};

std::uint16_t round_clamp_u16(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;
  if (r >= 65535) return 65535;
  return static_cast<std::uint16_t>(r);
}

}  // namespace

WorkoutSummary summarize_workout(const Workout& workout) {
  WorkoutSummary summary;
  std::uint64_t length = 0;
  std::uint64_t unmeasured = 0;  // seconds of free ride and max effort
  bool has_distance = false;
  Rolling rolling;
  for (const WorkoutBlock& block : workout.blocks) {
    const auto* seconds = std::get_if<Seconds>(&block.extent);
    if (seconds == nullptr) {
      has_distance = true;
      continue;
    }
    const std::uint32_t n = seconds->value;
    length += n;
    if (const Power* power = power_target(block)) {
      const double from = power->from_permille;
      const double to = power->to_permille;
      if (from == to) {
        rolling.push_steady(from, n);
      } else {
        rolling.push_ramp(from, to, n);
      }
    } else if (const auto* free = std::get_if<FreeRide>(&block.target)) {
      unmeasured += n;
      rolling.push_steady(free->ftp_test ? 1000.0 : 500.0, n);
    } else {
      unmeasured += n;
      rolling.push_steady(1500.0, n);
    }
  }
  summary.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));
  summary.partial = unmeasured > 300 || has_distance;
  if (rolling.seconds() == 0) return summary;
  const double factor = std::pow(rolling.fourth_sum() / static_cast<double>(rolling.seconds()), 0.25);
  summary.intensity_factor_permille = round_clamp_u16(1000.0 * factor);
  summary.training_stress = round_clamp_u16(static_cast<double>(summary.length) / 3600.0 * factor * factor * 100.0);
  return summary;
}

WorkoutSummary summarize_ramp_test(const Workout& workout) {
  const std::size_t n = workout.blocks.size();
  if (n < 3) {
    WorkoutSummary summary = summarize_workout(workout);
    summary.partial = true;
    return summary;
  }
  std::size_t last_step = n - 2;
  for (std::size_t k = 1; k <= n - 2; ++k) {
    const Power* power = power_target(workout.blocks[k]);
    if (power != nullptr && power->from_permille > 1333) {
      last_step = k;
      break;
    }
  }
  Workout shown;
  shown.blocks.reserve(last_step + 2);
  for (std::size_t k = 0; k <= last_step; ++k) shown.blocks.push_back(workout.blocks[k]);
  shown.blocks.push_back(workout.blocks[n - 1]);
  WorkoutSummary summary = summarize_workout(shown);
  summary.partial = true;
  return summary;
}

}  // namespace quillmost::workout
