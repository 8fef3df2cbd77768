#pragma once
// The rider's two numbers, threshold power and weight, each with the time it
// was set and (threshold power) where it came from; the records the directory
// and the interface exchange; the unsent numbers kept per account; and the
// reconcile rule that decides, per number, which side wins.

#include "common/json_record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmost::identity {

enum class NumberSource { Machine, Rider, Onboarding, Test, Estimate };

constexpr auto json_enum(json::Tag<NumberSource>) {
  return json::enumeration<NumberSource>("NumberSource", {{"machine", NumberSource::Machine},
                                                          {"rider", NumberSource::Rider},
                                                          {"onboarding", NumberSource::Onboarding},
                                                          {"test", NumberSource::Test},
                                                          {"estimate", NumberSource::Estimate}});
}

std::string_view number_source_name(NumberSource source);
// Exact, lower-case names only.
std::optional<NumberSource> parse_number_source(std::string_view name);

// A weight as the rider's numbers take it: any JSON number that is finite.
// A number that overflowed to infinity (1e400) is refused so that it can
// never reach the ride.
std::expected<double, json::Error> read_weight(const json::Node& node);

// The directory's numbers. The threshold group (ftp_w, ftp_set_at,
// ftp_source) and the weight group (rider_kg, rider_kg_set_at) are decided
// and copied whole.
struct RiderNumbers {
  std::optional<std::uint16_t> ftp_w;
  std::optional<std::int64_t> ftp_set_at;
  std::optional<NumberSource> ftp_source;
  std::optional<double> rider_kg;
  std::optional<std::int64_t> rider_kg_set_at;
  friend bool operator==(const RiderNumbers&, const RiderNumbers&) = default;
};
// Written with only the fields that have a value, in declared order; {} when
// none has.
constexpr auto json_record(json::Tag<RiderNumbers>) {
  using N = RiderNumbers;
  return json::record<N>("RiderNumbers", {.unknown = json::UnknownMembers::Skip, .omit_none = true},
                         json::field("ftp_w", &N::ftp_w),
                         json::field("ftp_set_at", &N::ftp_set_at),
                         json::field("ftp_source", &N::ftp_source),
                         json::field("rider_kg", &N::rider_kg).reading(read_weight),
                         json::field("rider_kg_set_at", &N::rider_kg_set_at));
}
nlohmann::ordered_json to_json(const RiderNumbers& numbers);

// This machine's numbers, as the interface hands them over.
struct MachineNumbers {
  std::optional<std::uint16_t> ftp_w;
  std::optional<std::int64_t> ftp_set_at;
  std::optional<double> rider_kg;
  std::optional<std::int64_t> rider_kg_set_at;
};
constexpr auto json_record(json::Tag<MachineNumbers>) {
  using N = MachineNumbers;
  return json::record<N>("MachineNumbers", {.unknown = json::UnknownMembers::Skip, .omit_none = true},
                         json::field("ftp_w", &N::ftp_w),
                         json::field("ftp_set_at", &N::ftp_set_at),
                         json::field("rider_kg", &N::rider_kg).reading(read_weight),
                         json::field("rider_kg_set_at", &N::rider_kg_set_at));
}

// One change, the request of "numbers/set".
struct NumberChange {
  std::optional<std::uint16_t> ftp_w;
  std::optional<double> rider_kg;
  NumberSource source = NumberSource::Rider;
  std::int64_t set_at = 0;
  friend bool operator==(const NumberChange&, const NumberChange&) = default;
};
// ftp_w and rider_kg only when they have a value, then source and set_at.
constexpr auto json_record(json::Tag<NumberChange>) {
  using C = NumberChange;
  return json::record<C>("NumberChange", {.unknown = json::UnknownMembers::Skip, .omit_none = true},
                         json::field("ftp_w", &C::ftp_w),
                         json::field("rider_kg", &C::rider_kg).reading(read_weight),
                         json::field("source", &C::source),
                         json::field("set_at", &C::set_at));
}
nlohmann::ordered_json to_json(const NumberChange& change);

template <class T>
struct Unsent {
  T value;
  NumberSource source;
  std::int64_t set_at;
  friend bool operator==(const Unsent&, const Unsent&) = default;
};

template <class T>
constexpr auto json_record(json::Tag<Unsent<T>>) {
  using U = Unsent<T>;
  constexpr auto value = [] {
    if constexpr (std::is_same_v<T, double>) {
      return json::field("value", &U::value).reading(read_weight);
    } else {
      return json::field("value", &U::value);
    }
  }();
  return json::record<U>(std::is_same_v<T, double> ? "UnsentWeight" : "UnsentThreshold",
                         {.unknown = json::UnknownMembers::Skip, .expecting = "struct Unsent"},  //
                         value,
                         json::field("source", &U::source),
                         json::field("set_at", &U::set_at));
}

// An account's kept numbers.
struct Pending {
  std::optional<Unsent<std::uint16_t>> ftp;
  std::optional<Unsent<double>> rider_kg;
  bool empty() const { return !ftp && !rider_kg; }
};
constexpr auto json_record(json::Tag<Pending>) {
  return json::record<Pending>("Pending", {.unknown = json::UnknownMembers::Skip, .omit_none = true},
                               json::field("ftp", &Pending::ftp),  //
                               json::field("rider_kg", &Pending::rider_kg));
}
nlohmann::ordered_json to_json(const Pending& pending);

// Merges a change into kept numbers: per number given, the change replaces
// the kept one unless the kept one was set later.
void merge_change(Pending& kept, const NumberChange& change);

// Removes each number still exactly as in `copy` (set-time, source and value;
// weights equal as numbers, a NaN never). Answers whether anything went.
bool forget_matching(Pending& kept, const Pending& copy);

// The reconcile rule, threshold group first: the numbers to answer and the
// changes to send.
struct NumbersDecision {
  RiderNumbers answer;
  std::vector<NumberChange> changes;
};
NumbersDecision decide_numbers(const RiderNumbers& directory, const MachineNumbers& machine, const Pending& kept,
                               std::int64_t now);

// The change a kept number is sent as.
NumberChange change_of(const Unsent<std::uint16_t>& ftp);
NumberChange change_of(const Unsent<double>& rider_kg);

}  // namespace quillmost::identity
