#include "identity/rider_numbers.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace quillmost::identity {

namespace {

constexpr std::array<std::pair<std::string_view, NumberSource>, 5> number_sources = {{
    {"machine", NumberSource::Machine},
    {"rider", NumberSource::Rider},
    {"onboarding", NumberSource::Onboarding},
    {"test", NumberSource::Test},
    {"estimate", NumberSource::Estimate},
}};

template <class T>
std::expected<Unsent<T>, json::Error> read_unsent(const json::Node& node) {
  json::RecordReader r(node, "struct Unsent");
  Unsent<T> u{};
  if constexpr (std::is_same_v<T, double>) {
    r.required_with("value", u.value, read_weight);
  } else {
    r.required("value", u.value);
  }
  r.required("source", u.source);
  r.required("set_at", u.set_at);
  return r.finish(json::UnknownMembers::Skip, std::move(u));
}

template <class T>
nlohmann::ordered_json unsent_json(const Unsent<T>& u) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["value"] = u.value;
  out["source"] = number_source_name(u.source);
  out["set_at"] = u.set_at;
  return out;
}

}  // namespace

std::string_view number_source_name(NumberSource source) {
  return json::enum_name(number_sources, source).value_or("machine");
}

std::optional<NumberSource> parse_number_source(std::string_view name) {
  for (const auto& [n, value] : number_sources) {
    if (n == name) return value;
  }
  return std::nullopt;
}

std::expected<NumberSource, json::Error> json_read(json::Tag<NumberSource>, const json::Node& node) {
  return json::read_enum<NumberSource>(node, number_sources);
}

std::expected<double, json::Error> read_weight(const json::Node& node) {
  auto value = json::read<double>(node);
  if (value && !std::isfinite(*value)) return std::unexpected(json::invalid_value(node, "a finite f64"));
  return value;
}

std::expected<RiderNumbers, json::Error> json_read(json::Tag<RiderNumbers>, const json::Node& node) {
  json::RecordReader r(node, "struct RiderNumbers");
  RiderNumbers n;
  r.optional("ftp_w", n.ftp_w);
  r.optional("ftp_set_at", n.ftp_set_at);
  r.optional("ftp_source", n.ftp_source);
  r.optional_with("rider_kg", n.rider_kg, read_weight);
  r.optional("rider_kg_set_at", n.rider_kg_set_at);
  return r.finish(json::UnknownMembers::Skip, std::move(n));
}

nlohmann::ordered_json to_json(const RiderNumbers& n) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (n.ftp_w) out["ftp_w"] = *n.ftp_w;
  if (n.ftp_set_at) out["ftp_set_at"] = *n.ftp_set_at;
  if (n.ftp_source) out["ftp_source"] = number_source_name(*n.ftp_source);
  if (n.rider_kg) out["rider_kg"] = *n.rider_kg;
  if (n.rider_kg_set_at) out["rider_kg_set_at"] = *n.rider_kg_set_at;
  return out;
}

std::expected<MachineNumbers, json::Error> json_read(json::Tag<MachineNumbers>, const json::Node& node) {
  json::RecordReader r(node, "struct MachineNumbers");
  MachineNumbers n;
  r.optional("ftp_w", n.ftp_w);
  r.optional("ftp_set_at", n.ftp_set_at);
  r.optional_with("rider_kg", n.rider_kg, read_weight);
  r.optional("rider_kg_set_at", n.rider_kg_set_at);
  return r.finish(json::UnknownMembers::Skip, std::move(n));
}

nlohmann::ordered_json to_json(const NumberChange& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (c.ftp_w) out["ftp_w"] = *c.ftp_w;
  if (c.rider_kg) out["rider_kg"] = *c.rider_kg;
  out["source"] = number_source_name(c.source);
  out["set_at"] = c.set_at;
  return out;
}

std::expected<Pending, json::Error> json_read(json::Tag<Pending>, const json::Node& node) {
  json::RecordReader r(node, "struct Pending");
  Pending p;
  r.optional_with("ftp", p.ftp, read_unsent<std::uint16_t>);
  r.optional_with("rider_kg", p.rider_kg, read_unsent<double>);
  return r.finish(json::UnknownMembers::Skip, std::move(p));
}

nlohmann::ordered_json to_json(const Pending& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (p.ftp) out["ftp"] = unsent_json(*p.ftp);
  if (p.rider_kg) out["rider_kg"] = unsent_json(*p.rider_kg);
  return out;
}

void merge_change(Pending& kept, const NumberChange& change) {
  const auto merge = [&](auto& slot, const auto& value) {
    if (!slot || change.set_at >= slot->set_at) slot.emplace(value, change.source, change.set_at);
  };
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
    if (ftp_counts && *directory.ftp_set_at >= kept.ftp->set_at) {
      d.answer.ftp_w = directory.ftp_w;
      d.answer.ftp_set_at = directory.ftp_set_at;
      d.answer.ftp_source = directory.ftp_source;
    } else {
      d.changes.push_back(change_of(*kept.ftp));
    }
  } else if (ftp_counts) {
    d.answer.ftp_w = directory.ftp_w;
    d.answer.ftp_set_at = directory.ftp_set_at;
    d.answer.ftp_source = directory.ftp_source;
  } else if (machine.ftp_w) {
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
