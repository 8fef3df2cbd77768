#include "store/ride_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmost::store {

namespace {

// Nearest integer, halves away from zero, then clamped to the field.
template <class T>
T round_clamped(double value) {
  double r = std::round(value);
  if (!(r >= 0.0)) return 0;  // negative or not a number
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// One power per second in time order: the samples sorted by t_s, a later
// sample of a second replacing an earlier one.
struct Second {
  std::int64_t t_s;
  std::uint16_t power_w;
};

std::vector<Second> seconds_of(std::span<const RideSample> samples) {
  std::vector<Second> seconds;
  seconds.reserve(samples.size());
  for (const RideSample& s : samples) seconds.push_back(Second{s.t_s, s.power_w});
  // Stable, so of equal seconds the one given last stays last.
  std::stable_sort(seconds.begin(), seconds.end(), [](const Second& a, const Second& b) { return a.t_s < b.t_s; });
  std::vector<Second> unique;
  unique.reserve(seconds.size());
  for (const Second& s : seconds) {
    if (!unique.empty() && unique.back().t_s == s.t_s) {
      unique.back() = s;
    } else {
      unique.push_back(s);
    }
  }
  return unique;
}

// The best window of `duration` seconds over [lo, hi]. The sum of a window
// only rises when a sample enters it, so the earliest best window starts at
// lo or where a sample enters (t - duration + 1); those starts are tried in
// ascending order with a sliding sum, keeping only a strictly greater one.
std::optional<PowerBest> best_window(const std::vector<Second>& seconds, std::int64_t lo, std::int64_t hi,
                                     std::uint32_t duration) {
  const std::int64_t d = duration;
  if (hi - lo + 1 < d) return std::nullopt;
  const std::int64_t last_start = hi - d + 1;
  std::uint64_t best = 0;
  std::int64_t best_start = lo;
  bool any = false;
  std::uint64_t sum = 0;
  std::size_t enter = 0;  // next sample to enter the window
  std::size_t leave = 0;  // next sample to leave it
  auto evaluate = [&](std::int64_t start) {
    while (enter < seconds.size() && seconds[enter].t_s <= start + d - 1) sum += seconds[enter++].power_w;
    while (leave < enter && seconds[leave].t_s < start) sum -= seconds[leave++].power_w;
    if (!any || sum > best) {
      best = sum;
      best_start = start;
      any = true;
    }
  };
  evaluate(lo);
  std::int64_t previous = lo;
  for (const Second& s : seconds) {
    std::int64_t start = s.t_s - d + 1;
    if (start <= previous) continue;
    if (start > last_start) break;
    evaluate(start);
    previous = start;
  }
  const std::uint64_t mean = (2 * best + static_cast<std::uint64_t>(d)) / (2 * static_cast<std::uint64_t>(d));
  if (mean == 0) return std::nullopt;
  return PowerBest{.duration_s = duration,
                   .start_t_s = static_cast<std::uint32_t>(best_start),
                   .power_w = static_cast<std::uint16_t>(std::min<std::uint64_t>(mean, 65535))};
}

}  // namespace

RideTotals round_ride_summary(std::span<const RideSample> samples) {
  RideTotals t;
  if (samples.empty()) return t;
  const double n = static_cast<double>(samples.size());
  t.duration_s = samples.back().t_s;
  t.distance_m = samples.back().distance_m;
  double power_sum = 0.0;
  double cadence_sum = 0.0;
  double heart_sum = 0.0;
  std::size_t heart_count = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const RideSample& s = samples[i];
    if (i > 0) t.elevation_gain_m += std::max(0.0, s.elevation_m - samples[i - 1].elevation_m);
    power_sum += s.power_w;
    cadence_sum += s.cadence_rpm;
    t.max_power_w = std::max(t.max_power_w, s.power_w);
    if (s.heart_rate_bpm) {
      heart_sum += *s.heart_rate_bpm;
      ++heart_count;
      t.max_heart_rate_bpm = std::max(t.max_heart_rate_bpm.value_or(0), *s.heart_rate_bpm);
    }
  }
  t.average_power_w = round_clamped<std::uint16_t>(power_sum / n);
  t.average_cadence_rpm = round_clamped<std::uint8_t>(cadence_sum / n);
  t.normalised_power_w = normalised_power(samples);
  if (heart_count > 0) t.average_heart_rate_bpm = round_clamped<std::uint8_t>(heart_sum / double(heart_count));
  return t;
}

std::optional<std::uint16_t> normalised_power(std::span<const RideSample> samples) {
  constexpr std::size_t window_samples = 30;
  const std::size_t n = samples.size();
  if (n < window_samples) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < window_samples; ++i) sum += samples[i].power_w;
  double accumulator = 0.0;
  for (std::size_t j = 0; j + window_samples <= n; ++j) {
    const double mean = sum / double(window_samples);
    accumulator += mean * mean * mean * mean;
    if (j + window_samples < n) sum += double(samples[j + window_samples].power_w) - double(samples[j].power_w);
  }
  return round_clamped<std::uint16_t>(std::pow(accumulator / double(n - window_samples + 1), 0.25));
}

std::vector<PowerBest> ride_record_summary(std::span<const RideSample> samples) {
  std::vector<PowerBest> bests;
  if (samples.empty()) return bests;
  const std::vector<Second> seconds = seconds_of(samples);
  const std::int64_t lo = seconds.front().t_s;
  const std::int64_t hi = seconds.back().t_s;
  for (std::uint32_t d : best_durations) {
    if (std::optional<PowerBest> b = best_window(seconds, lo, hi, d)) bests.push_back(*b);
  }
  return bests;
}

PowerProfile sample_power_profile(std::span<const RideSample> samples) {
  PowerProfile profile;
  if (samples.empty()) return profile;
  std::uint64_t last = 0;
  for (const RideSample& s : samples) last = std::max<std::uint64_t>(last, s.t_s);
  const std::uint64_t k = std::min<std::uint64_t>(samples.size(), 60);
  std::vector<std::uint64_t> sums(k, 0);
  std::vector<std::uint64_t> counts(k, 0);
  for (const RideSample& s : samples) {
    std::uint64_t slice = std::min<std::uint64_t>(k * s.t_s / (last + 1), k - 1);
    sums[slice] += s.power_w;
    ++counts[slice];
  }
  for (std::uint64_t i = 0; i < k; ++i) {
    if (counts[i] > 0) profile.push_back(round_clamped<std::uint16_t>(double(sums[i]) / double(counts[i])));
  }
  return profile;
}

}  // namespace quillmost::store
