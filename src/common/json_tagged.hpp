#pragma once
// Tagged unions written from their alternatives' declarations: an object
// whose tag member comes first, then the members of the alternative's
// declared record (nothing more for an alternative that declares none). The
// interface's type is the union of `{ <key>: "<name>" }`, each joined to its
// record's type.
//
//   using Outcome = std::variant<Bought, Refused, Failed>;   // Failed declares no record
//   inline constexpr std::array<std::string_view, 3> outcome_names = {"bought", "refused", "failed"};
//   void json_write(json::ValueWriter& w, const Outcome& o) { json::write_tagged(w, "state", outcome_names, o); }
//   std::string json_typescript(json::Tag<Outcome>) { return json::tagged_typescript<Outcome>("state", outcome_names); }
//   constexpr json::RefersTo<Outcome> json_typescript_refers(json::Tag<Outcome>) { return {}; }
//
//   // {"state":"bought","item_id":"a",...}, ..., {"state":"failed"}
//   // ({ state: "bought" } & Bought) | ({ state: "refused" } & Refused) | { state: "failed" }
//
// Reading stays with each union (their rules differ: unknown tags, array forms).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/json_record.hpp"

namespace quillmost::json {

template <class... A, std::size_t N>
void write_tagged(ValueWriter& w, std::string_view key, const std::array<std::string_view, N>& names,
                  const std::variant<A...>& value) {
  static_assert(N == sizeof...(A), "one name per alternative");
  w.begin_object();
  w.key(key);
  w.string(names[value.index()]);
  std::visit(
      [&](const auto& alternative) {
        if constexpr (DeclaredRecord<std::remove_cvref_t<decltype(alternative)>>) write_fields(w, alternative);
      },
      value);
  w.end_object();
}

// The same object as a tree, for answers passed on as one.
template <class... A, std::size_t N>
nlohmann::ordered_json tagged_tree(std::string_view key, const std::array<std::string_view, N>& names,
                                   const std::variant<A...>& value) {
  TreeWriter w;
  write_tagged(w, key, names, value);
  return w.take();
}

namespace detail {
template <class V>
struct TaggedAlternatives;
template <class... A>
struct TaggedAlternatives<std::variant<A...>> {
  using refers = Refers<A...>;
  template <std::size_t N>
  static std::string typescript(std::string_view key, const std::array<std::string_view, N>& names) {
    static_assert(N == sizeof...(A), "one name per alternative");
    std::string out;
    std::size_t i = 0;
    auto one = [&]<class T>(std::type_identity<T>) {
      if (i != 0) out += " | ";
      std::string tag = "{ " + std::string(key) + ": ";
      append_string(tag, names[i]);
      tag += " }";
      if constexpr (DeclaredRecord<T>) {
        out += "(" + tag + " & " + std::string(record_of<T>.name) + ")";
      } else {
        out += tag;
      }
      ++i;
    };
    (one(std::type_identity<A>{}), ...);
    return out;
  }
};
}  // namespace detail

template <class V, std::size_t N>
std::string tagged_typescript(std::string_view key, const std::array<std::string_view, N>& names) {
  return detail::TaggedAlternatives<V>::typescript(key, names);
}

// The declared records a tagged union's type names.
template <class V>
using RefersTo = typename detail::TaggedAlternatives<V>::refers;

}  // namespace quillmost::json
