/*
 * Converts the number records to JSON and settles, for threshold and weight separately, which
 * set-time wins. merge_change builds up the kept numbers, decide_numbers weighs them against the
 * directory's and the machine's and lists what to send, and forget_matching removes kept numbers
 * that have not changed since a copy was taken. The functions hold no state: the caller passes in
 * the current time and keeps the results.
 */
#include "identity/rider_numbers.hpp"

#include <cmath>
#include <utility>

namespace quillmost::identity {

std::string_view number_source_name(NumberSource source) {
  const std::string_view name = json::name_of(source);
  // A value outside the name table has an empty name and is written as "machine".
  return name.empty() ? "machine" : name;
}

std::optional<NumberSource> parse_number_source(std::string_view name) {
  for (const auto& [n, value] : json_enum(json::Tag<NumberSource>{}).names) {
    if (n == name) return value;
  }
  return std::nullopt;
}

std::expected<double, json::Error> read_weight(const json::Node& node) {
  auto value = json::read<double>(node);
  // A failed read passes through with its own error; this adds the refusal of infinity and NaN.
  if (value && !std::isfinite(*value)) return std::unexpected(json::invalid_value(node, "a finite f64"));
  return value;
}

nlohmann::ordered_json to_json(const RiderNumbers& n) { return json::to_ordered_json(n); }
nlohmann::ordered_json to_json(const NumberChange& c) { return json::to_ordered_json(c); }
nlohmann::ordered_json to_json(const Pending& p) { return json::to_ordered_json(p); }

void merge_change(Pending& kept, const NumberChange& change) {
  const auto merge = [&](auto& slot, const auto& value) {
    // A tie goes to the new value: with 200 kept at time 100, a change to 210 at 100 replaces it,
    // and one to 220 at 99 is dropped.
    if (!slot || change.set_at >= slot->set_at) slot.emplace(value, change.source, change.set_at);
  };
  // Tests presence and not the value, so a threshold of 0 is merged like another number.
  if (change.ftp_w) merge(kept.ftp, *change.ftp_w);
  if (change.rider_kg) merge(kept.rider_kg, *change.rider_kg);
}

bool forget_matching(Pending& kept, const Pending& copy) {
  bool changed = false;
  // Weights compare as numbers: equal values match, a NaN never does.
  if (kept.ftp && copy.ftp && *kept.ftp == *copy.ftp) {
    kept.ftp.reset();
    changed = true;
  }
  if (kept.rider_kg && copy.rider_kg && kept.rider_kg->value == copy.rider_kg->value &&
      kept.rider_kg->source == copy.rider_kg->source && kept.rider_kg->set_at == copy.rider_kg->set_at) {
    kept.rider_kg.reset();
    changed = true;
  }
  return changed;
}

NumberChange change_of(const Unsent<std::uint16_t>& ftp) {
  return NumberChange{.ftp_w = ftp.value, .rider_kg = std::nullopt, .source = ftp.source, .set_at = ftp.set_at};
}

NumberChange change_of(const Unsent<double>& kg) {
  return NumberChange{.ftp_w = std::nullopt, .rider_kg = kg.value, .source = kg.source, .set_at = kg.set_at};
}

NumbersDecision decide_numbers(const RiderNumbers& directory, const MachineNumbers& machine, const Pending& kept,
                               std::int64_t now) {
  NumbersDecision d;
  // Threshold group.
  const bool ftp_counts = directory.ftp_w && directory.ftp_set_at;
  if (kept.ftp) {
    // Here a tie goes to the directory: against a number kept at 500, a directory time of 500 wins
    // and 499 loses.
    if (ftp_counts && *directory.ftp_set_at >= kept.ftp->set_at) {
      d.answer.ftp_w = directory.ftp_w;
      d.answer.ftp_set_at = directory.ftp_set_at;
      d.answer.ftp_source = directory.ftp_source;
    } else {
      // The answer stays without this number; it appears among the changes instead.
      d.changes.push_back(change_of(*kept.ftp));
    }
  } else if (ftp_counts) {
    d.answer.ftp_w = directory.ftp_w;
    d.answer.ftp_set_at = directory.ftp_set_at;
    d.answer.ftp_source = directory.ftp_source;
  } else if (machine.ftp_w) {
    // The machine's value is used only when nothing is kept and the directory has none that
    // counts. Without a time of its own it takes now: 260 with now at 1000 is sent as set at 1000.
    d.changes.push_back(NumberChange{.ftp_w = machine.ftp_w, .rider_kg = std::nullopt,
                                     .source = NumberSource::Machine, .set_at = machine.ftp_set_at.value_or(now)});
  }
  // Weight group.
  const bool kg_counts = directory.rider_kg && directory.rider_kg_set_at;
  if (kept.rider_kg) {
    if (kg_counts && *directory.rider_kg_set_at >= kept.rider_kg->set_at) {
      d.answer.rider_kg = directory.rider_kg;
      d.answer.rider_kg_set_at = directory.rider_kg_set_at;
    } else {
      d.changes.push_back(change_of(*kept.rider_kg));
    }
  } else if (kg_counts) {
    d.answer.rider_kg = directory.rider_kg;
    d.answer.rider_kg_set_at = directory.rider_kg_set_at;
  } else if (machine.rider_kg) {
    d.changes.push_back(NumberChange{.ftp_w = std::nullopt, .rider_kg = machine.rider_kg,
                                     .source = NumberSource::Machine,
                                     .set_at = machine.rider_kg_set_at.value_or(now)});
  }
  return d;
}

}  // namespace quillmost::identity
