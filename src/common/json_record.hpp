#pragma once
// Records declared once: one declaration of a record's members gives its
// strict reader, its writer in declared order and its TypeScript type.
//
//   struct Road { std::string id; std::string name; std::uint16_t port = 0;
//                 std::optional<std::string> lease; std::vector<Rarity> sets; };
//
//   constexpr auto json_record(json::Tag<Road>) {   // beside the struct, found through Tag<Road>
//     return json::record<Road>("Road", {.array_form = false, .unknown = json::UnknownMembers::Skip},
//                               json::field("id", &Road::id),
//                               json::field("name", &Road::name),
//                               json::field("port", &Road::port, json::defaulted),
//                               json::field("lease", &Road::lease),
//                               json::field("sets", &Road::sets, json::defaulted));
//   }
//   constexpr auto json_enum(json::Tag<Rarity>) {
//     return json::enumeration<Rarity>("Rarity", {{{"stock", Rarity::Stock}, {"club", Rarity::Club}}});
//   }
//
//   auto road = json::read_text<Road>(text);        // the rules of common/json.hpp
//   std::string wire = json::write_compact(road);   // {"id":"r","name":"n","port":1,"lease":null,"sets":[]}
//   std::string ts = json::typescript_declaration<Road>();
//
// Reading (json::read<T> and friends): the members in declared order through
// a RecordReader, named "struct <name>" in messages unless `expecting` says
// otherwise. A member is required unless it is a std::optional (absent or null
// is none) or marked `defaulted` (absent keeps the value the record's default
// constructor gives it; null is read as the member's type reads it) or
// `absent_or_null` (both keep that value). In the array form only `defaulted`
// members (a std::optional too) may be left off the end.
//
// Writing: an object with the members in declared order. A std::optional that
// is none is written null, or left out where the record says `omit_none` or
// the member `omit_none` (a member marked `write_null` is always written); a
// container marked `omit_empty` is left out when empty, a member marked
// `omit_default` when it equals the record's default value.
//
// TypeScript: an interface with the wire names; a member left out when none is
// `name?: T`, one written null is `name: T | null`; integers and reals are
// `number`, vectors `T[]`, string maps `Record<string, T>`, enumerations a
// union of their names, generic values `JsonValue`. The type describes what
// the writer writes; the reader accepts every value of it.
//
// Kept members: a record that keeps the members it does not declare names,
// as its last declared member, a string-to-JSON map (`json::rest(&T::extra)`).
// Reading puts every undeclared member there with its value unchanged (so
// none is unknown); writing puts them back after the declared members, in
// the map's order, leaving out any that a declared member names. Such a
// record is read from objects only. Its TypeScript type lists the declared
// members only: the kept ones have no names to give.
//
// Irregular rules stay in code: a member with its own reader
// (`.reading(fn)`), writer (`.writing(fn)`) or TypeScript type (`.typed("…")`);
// a whole type with its own `json_read(Tag<T>, const Node&)` (taken before
// the declaration), `json_write(ValueWriter&, const T&)` or
// `json_typescript(Tag<T>)` (a type expression). Such an expression may name
// declared types; `json_typescript_refers(Tag<T>)` answering
// `json::Refers<A, B...>` has them declared beside it. A hand-written type
// with a name of its own gives `json_typescript_named(Tag<T>)` answering a
// `json::NamedType` in place of `json_typescript`: users name it, and it is
// declared once as `export type <name> = <type>;`.
//
// A value built by hand as a tree (forms tagged by a member, an answer whose
// keys go out in an order no declaration gives) is a `json::Shaped<Forms>`:
// it is written exactly as built, and `Forms` gives its TypeScript type
// (`typescript`, naming the declared types of an optional `refers`) and,
// optionally, its `name`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/json_write.hpp"

namespace quillmost::json {

// ---------------------------------------------------------------------------
// Writing values

// Where a writer puts its values: JSON text (TextWriter) or a tree
// (TreeWriter). Keys and values alternate inside objects; the writer places
// separators and, for pretty text, line breaks and indents.
class ValueWriter {
 public:
  virtual ~ValueWriter() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // Not finite: null.
  virtual void real(double value) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void value(const nlohmann::ordered_json& value) = 0;
  virtual void value(const nlohmann::json& value) = 0;

  // Any value by its type: the built-in kinds, declared records and
  // enumerations, and types with their own json_write.
  template <class T>
  void write(const T& value);
  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    write(value);
  }
};

// JSON text appended to a string: compact, or pretty (two spaces of indent,
// one member or element per line, ": " after keys), as json_write.hpp writes
// nlohmann values.
class TextWriter final : public ValueWriter {
 public:
  enum class Layout : bool { Compact, Pretty };
  explicit TextWriter(std::string& out, Layout layout = Layout::Compact,
                      ExponentSign sign = ExponentSign::MinusOnly)
      : out_(out), pretty_(layout == Layout::Pretty), sign_(sign) {}

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void real(double value) override;
  void string(std::string_view value) override;
  void value(const nlohmann::ordered_json& value) override;
  void value(const nlohmann::json& value) override;

 private:
  void before_value();
  void newline();
  void close(char bracket);

  std::string& out_;
  bool pretty_;
  ExponentSign sign_;
  bool after_key_ = false;
  std::vector<std::uint32_t> open_;  // per open container: values written so far
};

// A tree whose objects keep the written order.
class TreeWriter final : public ValueWriter {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void real(double value) override;
  void string(std::string_view value) override;
  void value(const nlohmann::ordered_json& value) override;
  void value(const nlohmann::json& value) override;

  nlohmann::ordered_json take() { return std::move(root_); }

 private:
  nlohmann::ordered_json& slot();

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> open_;
  std::string key_;
};

// ---------------------------------------------------------------------------
// Declarations

// How a member is read and written.
struct FieldRule {
  bool defaulted = false;   // absent: the record's default value
  bool omit_none = false;   // a std::optional left out when none
  bool write_null = false;  // a std::optional written null when none, whatever the record says
  bool absent_or_null = false;  // absent or null: the record's default value (read as a std::optional is)
  bool omit_empty = false;      // a container left out when empty
  bool omit_default = false;    // left out when equal to the record's default value
  friend constexpr FieldRule operator|(FieldRule a, FieldRule b) {
    return {a.defaulted || b.defaulted, a.omit_none || b.omit_none, a.write_null || b.write_null,
            a.absent_or_null || b.absent_or_null, a.omit_empty || b.omit_empty, a.omit_default || b.omit_default};
  }
};
inline constexpr FieldRule defaulted{.defaulted = true};
inline constexpr FieldRule absent_or_null{.absent_or_null = true};
inline constexpr FieldRule omit_empty{.omit_empty = true};
inline constexpr FieldRule omit_none{.omit_none = true};
inline constexpr FieldRule write_null{.write_null = true};
inline constexpr FieldRule omit_default{.omit_default = true};

namespace detail {
struct NoValue {};
template <class M>
struct optional_value {
  using type = NoValue;
};
template <class M>
struct optional_value<std::optional<M>> {
  using type = M;
};
}  // namespace detail

template <class Owner, class M>
struct Field {
  using Member = M;
  // Reads the member from its value, whatever it is (null included).
  using MemberReader = std::expected<M, Error> (*)(const Node&);
  // For a std::optional member: reads the value when it is neither absent
  // nor null (those are none).
  using ValueReader = std::expected<typename detail::optional_value<M>::type, Error> (*)(const Node&);
  using MemberWriter = void (*)(ValueWriter&, const M&);

  std::string_view key;
  M Owner::*member;
  FieldRule rule{};
  MemberReader read = nullptr;        // instead of the member type's reader
  ValueReader read_value = nullptr;   // instead of the optional's value type's reader
  MemberWriter write = nullptr;       // instead of the member type's writer
  std::string_view typescript = {};  // instead of the member type's TypeScript type
  // Whether the readers and writer above are given. Kept beside the pointers
  // because a compiler may not fold a comparison of a function's address
  // into a constant (g++ does not under -fsanitize=undefined).
  bool has_read = false;
  bool has_read_value = false;
  bool has_write = false;

  constexpr Field reading(MemberReader fn) const {
    Field f = *this;
    f.read = fn;
    f.has_read = true;
    return f;
  }
  constexpr Field reading(ValueReader fn) const
    requires detail::is_optional<M>::value
  {
    Field f = *this;
    f.read_value = fn;
    f.has_read_value = true;
    return f;
  }
  constexpr Field writing(MemberWriter fn) const {
    Field f = *this;
    f.write = fn;
    f.has_write = true;
    return f;
  }
  constexpr Field typed(std::string_view type) const {
    Field f = *this;
    f.typescript = type;
    return f;
  }
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member, FieldRule rule = {}) {
  return Field<Owner, M>{key, member, rule};
}

// A declared record whose members stand among the owner's own, at this place
// in the written order. Read after the members before it were checked (their
// missing members are reported first); in TypeScript its members are inlined.
template <class Owner, class M>
struct Flattened {
  using Member = M;
  M Owner::*member;
};

template <class Owner, class M>
constexpr Flattened<Owner, M> flatten(M Owner::*member) {
  return Flattened<Owner, M>{member};
}

// The member that keeps the members a record does not declare.
using KeptMembers = std::map<std::string, nlohmann::json>;

template <class Owner>
struct Rest {
  using Member = KeptMembers;
  KeptMembers Owner::*member;
};

template <class Owner>
constexpr Rest<Owner> rest(KeptMembers Owner::*member) {
  return Rest<Owner>{member};
}

struct RecordRules {
  // Also read from an array of the member values in declared order.
  bool array_form = true;
  UnknownMembers unknown = UnknownMembers::Refuse;
  // Every std::optional member left out when none (else written null).
  bool omit_none = false;
  // How messages name the record; "struct <name>" when empty.
  std::string_view expecting = {};
};

template <class T, class... F>
struct Record {
  std::string_view name;  // the TypeScript name
  RecordRules rules;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, RecordRules rules, F... fields) {
  return Record<T, F...>{name, rules, std::tuple<F...>{fields...}};
}

template <class E, std::size_t N>
struct Enumeration {
  std::string_view name;  // the TypeScript name
  std::array<std::pair<std::string_view, E>, N> names;
  // Empty: a name, or a one-key object {"name": null}. Otherwise only a
  // string, anything else being "invalid type: …, expected <string_only>".
  std::string_view string_only = {};
};

template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(std::string_view name,
                                        const std::array<std::pair<std::string_view, E>, N>& names,
                                        std::string_view string_only = {}) {
  return Enumeration<E, N>{name, names, string_only};
}
template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(std::string_view name, const std::pair<std::string_view, E> (&names)[N],
                                        std::string_view string_only = {}) {
  Enumeration<E, N> out{name, {}, string_only};
  for (std::size_t i = 0; i < N; ++i) out.names[i] = names[i];
  return out;
}

template <class T>
concept DeclaredRecord = requires { json_record(Tag<T>{}); };
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires { json_enum(Tag<T>{}); };
template <class T>
concept Declared = DeclaredRecord<T> || DeclaredEnum<T>;

// The wire name of an enumerator ("" when the declaration lacks it).
template <DeclaredEnum E>
constexpr std::string_view name_of(E value) {
  return enum_name<E>(json_enum(Tag<E>{}).names, value).value_or("");
}

// ---------------------------------------------------------------------------
// Reading

// The declared members of `out`, through a reader the caller made (a tagged
// variant, a record with its own checks around the declared members).
template <DeclaredRecord T>
void read_fields(RecordReader& reader, T& out);

// The declared reader of T, for a hand-written json_read that adds a check.
template <DeclaredRecord T>
std::expected<T, Error> read_record(const Node& node);

// ---------------------------------------------------------------------------
// Writing

template <class T>
void append_compact(std::string& out, const T& value) {
  TextWriter w(out);
  w.write(value);
}

template <Declared T>
std::string write_compact(const T& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

template <Declared T>
std::string write_compact(const T& value, ExponentSign sign) {
  std::string out;
  TextWriter w(out, TextWriter::Layout::Compact, sign);
  w.write(value);
  return out;
}

template <Declared T>
std::string write_pretty(const T& value, FinalNewline final_newline = FinalNewline::No,
                         ExponentSign sign = ExponentSign::MinusOnly) {
  std::string out;
  TextWriter w(out, TextWriter::Layout::Pretty, sign);
  w.write(value);
  if (final_newline == FinalNewline::Yes) out += '\n';
  return out;
}

// The value as a tree, for documents still built by hand.
template <class T>
nlohmann::ordered_json to_ordered_json(const T& value) {
  TreeWriter w;
  w.write(value);
  return w.take();
}

// The declared members of `value` inside an object the caller opened.
template <DeclaredRecord T>
void write_fields(ValueWriter& w, const T& value);

// ---------------------------------------------------------------------------
// TypeScript

// The type expression: "number", "string[]", "Road | null", "Record<string, number>".
template <class T>
std::string typescript_type();

// The members of a record's type on one line, "id: string; name: string",
// for a hand-written type that wraps them (a tagged form).
template <DeclaredRecord T>
std::string typescript_members();

// "export interface Road {\n  id: string;\n  ...\n}\n" for a record,
// "export type Rarity = \"stock\" | \"club\";\n" for an enumeration.
template <Declared T>
std::string typescript_declaration();

struct TypeScriptDeclaration {
  std::string name;
  std::string text;
};

// The declared types a hand-written TypeScript type names (see the head).
template <class... T>
struct Refers {};

// A hand-written TypeScript type with its name (see the head).
struct NamedType {
  std::string name;
  std::string type;
};

// A value built by hand, with the interface type `Forms` gives (see the head).
template <class Forms>
struct Shaped {
  nlohmann::ordered_json view;
};
template <class Forms>
void json_write(ValueWriter& w, const Shaped<Forms>& value) {
  w.value(value.view);
}
template <class Forms>
  requires requires { Forms::name; }
NamedType json_typescript_named(Tag<Shaped<Forms>>) {
  return NamedType{std::string(Forms::name), std::string(Forms::typescript)};
}
template <class Forms>
  requires(!requires { Forms::name; })
std::string json_typescript(Tag<Shaped<Forms>>) {
  return std::string(Forms::typescript);
}
template <class Forms>
  requires requires { typename Forms::refers; }
constexpr typename Forms::refers json_typescript_refers(Tag<Shaped<Forms>>) {
  return {};
}

// Every record and enumeration the types refer to, with the types
// themselves, each once, a referred-to one before its first user.
template <class... T>
std::vector<TypeScriptDeclaration> typescript_declarations();

// The view of a fallible answer, its failure unchanged.
template <class Forms, class E>
std::expected<Shaped<Forms>, E> shaped(std::expected<nlohmann::ordered_json, E> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Shaped<Forms>{std::move(*answer)};
}

// ===========================================================================
// Implementation

namespace detail {

template <class T>
inline constexpr bool always_false = false;

template <class T>
struct is_any_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_any_map<std::map<K, V, C, A>> : std::true_type {};

template <class T>
constexpr bool is_nlohmann = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;

template <class F>
struct is_flattened : std::false_type {};
template <class Owner, class M>
struct is_flattened<Flattened<Owner, M>> : std::true_type {};

template <class F>
struct is_rest : std::false_type {};
template <class Owner>
struct is_rest<Rest<Owner>> : std::true_type {};

// The declaration, once per type (evaluated where first used, when every
// declaration of the translation unit is known).
template <class T>
inline constexpr auto record_of = json_record(Tag<T>{});

// fn(member) for each declared member, where `member` is a constant
// reference usable in `if constexpr`.
template <class T, class Fn>
void for_each_member(Fn&& fn) {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(record_of<T>.fields)>>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<n>{});
}

template <class T, std::size_t I>
constexpr const auto& member_at() {
  return std::get<I>(record_of<T>.fields);
}

// A kept-members rule is the last member, at most once, of a record read
// from objects only: what it keeps is what the others left.
template <class T>
consteval bool rest_is_well_placed() {
  using Fields = std::remove_cvref_t<decltype(record_of<T>.fields)>;
  constexpr std::size_t n = std::tuple_size_v<Fields>;
  constexpr auto kept = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, n>{is_rest<std::tuple_element_t<I, Fields>>::value...};
  }(std::make_index_sequence<n>{});
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i] && (i + 1 != n || record_of<T>.rules.array_form)) return false;
  }
  return true;
}

// Whether a declared member (a flattened one's included) is named `key`.
template <class T>
bool declares_key(std::string_view key) {
  bool found = false;
  for_each_member<T>([&](auto i) {
    constexpr const auto& f = member_at<T, decltype(i)::value>();
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (is_flattened<F>::value) {
      found = found || declares_key<typename F::Member>(key);
    } else if constexpr (!is_rest<F>::value) {
      found = found || f.key == key;
    }
  });
  return found;
}

template <class T>
const std::string& expecting() {
  static const std::string text = record_of<T>.rules.expecting.empty()
                                      ? "struct " + std::string(record_of<T>.name)
                                      : std::string(record_of<T>.rules.expecting);
  return text;
}

template <class T>
constexpr bool has_typescript_hook = requires { json_typescript(Tag<T>{}); };
template <class T>
constexpr bool has_typescript_refers = requires { json_typescript_refers(Tag<T>{}); };
template <class T>
constexpr bool has_named_typescript = requires { json_typescript_named(Tag<T>{}); };

template <class T>
std::string named_declaration() {
  const NamedType named = json_typescript_named(Tag<T>{});
  return "export type " + named.name + " = " + named.type + ";\n";
}

// Parenthesised where a union would otherwise bind wrongly ("(A | null)[]").
inline std::string grouped(std::string type) {
  if (type.find(" | ") != std::string::npos) return "(" + type + ")";
  return type;
}

struct Collected {
  const void* id;
  std::string name;
  std::string (*text)();
};

template <class T>
inline constexpr char type_id = 0;

// The generic JSON value's type.
inline constexpr std::string_view json_value_name = "JsonValue";
std::string json_value_declaration();

template <class T>
void collect(std::vector<Collected>& out);

template <class T>
bool collected(const std::vector<Collected>& out) {
  for (const Collected& c : out) {
    if (c.id == &type_id<T>) return true;
  }
  return false;
}

template <class T>
void collect_members(std::vector<Collected>& out) {
  for_each_member<T>([&](auto i) {
    constexpr const auto& f = member_at<T, decltype(i)::value>();
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (is_flattened<F>::value) {
      collect_members<typename F::Member>(out);
    } else if constexpr (is_rest<F>::value) {
      // Kept members have no declared type.
    } else if constexpr (f.typescript.empty()) {
      collect<typename F::Member>(out);
    }
  });
}

template <class T>
void collect(std::vector<Collected>& out) {
  if constexpr (has_named_typescript<T>) {
    if (collected<T>(out)) return;
    if constexpr (has_typescript_refers<T>) {
      [&]<class... U>(Refers<U...>) { (collect<U>(out), ...); }(json_typescript_refers(Tag<T>{}));
    }
    out.push_back(Collected{&type_id<T>, json_typescript_named(Tag<T>{}).name, named_declaration<T>});
  } else if constexpr (has_typescript_hook<T>) {
    // A hand-written type names no declared type, but those it lists.
    if constexpr (has_typescript_refers<T>) {
      [&]<class... U>(Refers<U...>) { (collect<U>(out), ...); }(json_typescript_refers(Tag<T>{}));
    }
  } else if constexpr (is_optional<T>::value || is_vector<T>::value || is_std_array<T>::value) {
    collect<typename T::value_type>(out);
  } else if constexpr (is_any_map<T>::value) {
    collect<typename T::mapped_type>(out);
  } else if constexpr (is_nlohmann<T>) {
    if (!collected<nlohmann::json>(out)) {
      out.push_back(Collected{&type_id<nlohmann::json>, std::string(json_value_name), json_value_declaration});
    }
  } else if constexpr (DeclaredEnum<T>) {
    if (!collected<T>(out)) {
      out.push_back(Collected{&type_id<T>, std::string(json_enum(Tag<T>{}).name), typescript_declaration<T>});
    }
  } else if constexpr (DeclaredRecord<T>) {
    if (collected<T>(out)) return;
    collect_members<T>(out);
    out.push_back(Collected{&type_id<T>, std::string(record_of<T>.name), typescript_declaration<T>});
  }
}

template <class T>
void append_typescript_members(std::string& out) {
  for_each_member<T>([&](auto i) {
    constexpr const auto& f = member_at<T, decltype(i)::value>();
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::Member;
    if constexpr (is_flattened<F>::value) {
      append_typescript_members<M>(out);
    } else if constexpr (is_rest<F>::value) {
      // Kept members have no names to list.
    } else {
      bool left_out = false;
      std::string type;
      if constexpr (is_optional<M>::value) {
        left_out = !f.rule.write_null && (f.rule.omit_none || record_of<T>.rules.omit_none);
      } else {
        left_out = f.rule.omit_empty || f.rule.omit_default;
      }
      if constexpr (!f.typescript.empty()) {
        type = std::string(f.typescript);
      } else if constexpr (is_optional<M>::value) {
        type = left_out ? typescript_type<typename M::value_type>() : typescript_type<M>();
      } else {
        type = typescript_type<M>();
      }
      out += "  ";
      out += f.key;
      out += left_out ? "?: " : ": ";
      out += type;
      out += ";\n";
    }
  });
}

}  // namespace detail

template <DeclaredRecord T>
void read_fields(RecordReader& r, T& out) {
  static_assert(detail::rest_is_well_placed<T>(), "json::rest must be the last member of an object-only record");
  detail::for_each_member<T>([&](auto i) {
    constexpr const auto& f = detail::member_at<T, decltype(i)::value>();
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::Member;
    if constexpr (detail::is_flattened<F>::value) {
      if (r.checkpoint()) read_fields(r, out.*(f.member));
    } else if constexpr (detail::is_rest<F>::value) {
      r.rest(out.*(f.member));
    } else {
      M& m = out.*(f.member);
      if constexpr (detail::is_optional<M>::value && f.has_read_value) {
        r.optional_with(f.key, m, f.read_value);
      } else if constexpr (f.has_read) {
        if constexpr (f.rule.defaulted || detail::is_optional<M>::value) {
          r.keep_default_with(f.key, m, f.read);
        } else {
          r.required_with(f.key, m, f.read);
        }
      } else if constexpr (f.rule.defaulted) {
        r.keep_default(f.key, m);
      } else if constexpr (detail::is_optional<M>::value) {
        r.optional(f.key, m);
      } else if constexpr (f.rule.absent_or_null) {
        std::optional<M> given;
        r.optional(f.key, given);
        if (given) m = std::move(*given);
      } else {
        r.required(f.key, m);
      }
    }
  });
}

template <DeclaredRecord T>
std::expected<T, Error> read_record(const Node& node) {
  RecordReader r(node, detail::expecting<T>(), RecordOptions{.array_form = detail::record_of<T>.rules.array_form});
  T out{};
  read_fields(r, out);
  return r.finish(detail::record_of<T>.rules.unknown, std::move(out));
}

template <class T>
std::expected<T, Error> read_declared(const Node& node) {
  if constexpr (DeclaredEnum<T>) {
    static constexpr auto en = json_enum(Tag<T>{});
    if (!en.string_only.empty() && node.kind() != Kind::String) {
      return std::unexpected(invalid_type(node, en.string_only));
    }
    return read_enum<T>(node, en.names);
  } else if constexpr (DeclaredRecord<T>) {
    return read_record<T>(node);
  } else {
    static_assert(detail::always_false<T>, "no JSON reader: declare json_record or json_enum, or write json_read");
  }
}

namespace detail {
// A member's value in a default-made record. A function of its own, so that a
// record which cannot be default-made (one holding a live handle) is only
// asked to be where one of its members is written by default.
template <class T, class P>
const auto& default_member(P member) {
  static const T fresh{};
  return fresh.*member;
}
}  // namespace detail

template <DeclaredRecord T>
void write_fields(ValueWriter& w, const T& value) {
  static_assert(detail::rest_is_well_placed<T>(), "json::rest must be the last member of an object-only record");
  detail::for_each_member<T>([&](auto i) {
    constexpr const auto& f = detail::member_at<T, decltype(i)::value>();
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::Member;
    if constexpr (detail::is_flattened<F>::value) {
      write_fields(w, value.*(f.member));
    } else if constexpr (detail::is_rest<F>::value) {
      // A kept member that a declared one names would repeat a key; the
      // declared value is the record's.
      for (const auto& [key, kept] : value.*(f.member)) {
        if (detail::declares_key<T>(key)) continue;
        w.key(key);
        w.value(kept);
      }
    } else {
      const M& m = value.*(f.member);
      if constexpr (detail::is_optional<M>::value) {
        if (!m.has_value() && !f.rule.write_null && (f.rule.omit_none || detail::record_of<T>.rules.omit_none)) {
          return;
        }
      } else if constexpr (f.rule.omit_empty) {
        if (m.empty()) return;
      } else if constexpr (f.rule.omit_default) {
        if (m == detail::default_member<T>(f.member)) return;
      }
      w.key(f.key);
      if constexpr (f.has_write) {
        f.write(w, m);
      } else {
        w.write(m);
      }
    }
  });
}

template <class T>
void ValueWriter::write(const T& value) {
  if constexpr (requires { json_write(*this, value); }) {
    json_write(*this, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    integer(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    unsigned_integer(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    real(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(std::string_view(value));
  } else if constexpr (detail::is_nlohmann<T>) {
    this->value(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.has_value()) {
      write(*value);
    } else {
      null();
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    begin_array();
    for (const auto& item : value) write(static_cast<const typename T::value_type&>(item));
    end_array();
  } else if constexpr (detail::is_any_map<T>::value) {
    begin_object();
    for (const auto& [k, v] : value) {
      if constexpr (std::is_integral_v<typename T::key_type>) {
        key(std::to_string(k));
      } else {
        key(k);
      }
      write(v);
    }
    end_object();
  } else if constexpr (DeclaredEnum<T>) {
    string(name_of(value));
  } else if constexpr (DeclaredRecord<T>) {
    begin_object();
    write_fields(*this, value);
    end_object();
  } else {
    static_assert(detail::always_false<T>, "no JSON writer: declare json_record or json_enum, or write json_write");
  }
}

template <class T>
std::string typescript_type() {
  if constexpr (detail::has_named_typescript<T>) {
    return json_typescript_named(Tag<T>{}).name;
  } else if constexpr (detail::has_typescript_hook<T>) {
    return std::string(json_typescript(Tag<T>{}));
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return "string";
  } else if constexpr (detail::is_nlohmann<T>) {
    return std::string(detail::json_value_name);
  } else if constexpr (detail::is_optional<T>::value) {
    return typescript_type<typename T::value_type>() + " | null";
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    return detail::grouped(typescript_type<typename T::value_type>()) + "[]";
  } else if constexpr (detail::is_any_map<T>::value) {
    return "Record<string, " + typescript_type<typename T::mapped_type>() + ">";
  } else if constexpr (DeclaredEnum<T>) {
    return std::string(json_enum(Tag<T>{}).name);
  } else if constexpr (DeclaredRecord<T>) {
    return std::string(detail::record_of<T>.name);
  } else {
    static_assert(detail::always_false<T>, "no TypeScript type: declare json_record or json_enum, or json_typescript");
  }
}

template <DeclaredRecord T>
std::string typescript_members() {
  std::string lines;
  detail::append_typescript_members<T>(lines);
  // "  id: string;\n  name: string;\n" → "id: string; name: string"
  std::string out;
  std::size_t at = 0;
  while (at < lines.size()) {
    const std::size_t end = lines.find(";\n", at);
    if (!out.empty()) out += "; ";
    out.append(lines, at + 2, end - at - 2);
    at = end + 2;
  }
  return out;
}

template <Declared T>
std::string typescript_declaration() {
  if constexpr (DeclaredEnum<T>) {
    static constexpr auto en = json_enum(Tag<T>{});
    std::string out = "export type " + std::string(en.name) + " =";
    for (std::size_t i = 0; i < en.names.size(); ++i) {
      out += i == 0 ? " " : " | ";
      append_string(out, en.names[i].first);
    }
    if (en.names.empty()) out += " never";
    return out + ";\n";
  } else {
    std::string out = "export interface " + std::string(detail::record_of<T>.name) + " {\n";
    detail::append_typescript_members<T>(out);
    return out + "}\n";
  }
}

template <class... T>
std::vector<TypeScriptDeclaration> typescript_declarations() {
  std::vector<detail::Collected> collected;
  (detail::collect<T>(collected), ...);
  std::vector<TypeScriptDeclaration> out;
  out.reserve(collected.size());
  for (const auto& c : collected) out.push_back(TypeScriptDeclaration{c.name, c.text()});
  return out;
}

}  // namespace quillmost::json
