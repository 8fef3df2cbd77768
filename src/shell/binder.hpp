#pragma once
// Declaring a command once, in the feature that owns it. A declaration names
// the command, the lane it runs on, the managed states it takes and the
// arguments it reads (by the call's argument rules), and gives its body as a
// plain function of the feature:
//
//   void register_commands(shell::Registry& registry) {
//     auto commands = registry.module("store");
//     commands.add("ride_samples", shell::Lane::Quick, &ride_samples_of,
//                  shell::State<RideHistory>{"state"}, shell::Arg<std::int64_t>{"ride_id"});
//   }
//
// The body is called with one value per declared parameter, in declared
// order: a state as `T&`, a required argument as `const T&`, an optional one
// as `const std::optional<T>&`, `Whole` as the call itself, `Host` as the
// AppHandle. The states are taken before any argument is read, each failing
// with the dispatcher's texts, then the arguments in declared order; the body
// runs only once all are there. It may answer a value that converts to JSON,
// `Bytes`, nothing (null), or an `std::expected` of those whose error has a
// message() (the page receives that sentence).
//
// Each declaration also records its arguments' and answer's interface types
// (`api_type`, the record declarations' TypeScript types), from which the
// interface's typed calls are written.

#include "common/async/blocking.hpp"
#include "common/errors.hpp"
#include "common/json_record.hpp"
#include "common/path_check.hpp"
#include "shell/dispatcher.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmost::shell {

// Where a command's body runs.
enum class Lane {
  Inline,   // on the caller's thread, answered before invoke returns
  Runtime,  // on a runtime worker: the body never blocks
  Quick,    // on the blocking pool: files, the database, short network calls
  Slow,     // on the slow lane: waits that may last minutes (a browser
            // sign-in, a download), which must never hold up the others
};

// ---------------------------------------------------------------------------
// Interface types: what a command's argument or answer is in TypeScript. The
// JSON types (records, enumerations, containers, numbers, texts, raw JSON)
// are the record declarations' own (common/json_record.hpp); a command adds
// an answer of nothing (null), of bytes and of an `std::expected` (its value).

template <class T>
struct IsExpectedType : std::false_type {};
template <class T, class E>
struct IsExpectedType<std::expected<T, E>> : std::true_type {};

template <class T>
std::string api_type() {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<D> || std::is_same_v<D, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<D, Bytes>) {
    return "Uint8Array";
  } else if constexpr (std::is_same_v<D, Reply>) {
    return "JsonValue | Uint8Array";
  } else if constexpr (IsExpectedType<D>::value) {
    return api_type<typename D::value_type>();
  } else {
    return json::typescript_type<D>();
  }
}

// The JSON type an answer or argument stands for in the record declarations.
template <class T>
struct JsonTypeOf {
  using type = std::remove_cvref_t<T>;
};
template <class T, class E>
struct JsonTypeOf<std::expected<T, E>> : JsonTypeOf<T> {};
template <>
struct JsonTypeOf<void> {
  using type = std::nullptr_t;
};
template <>
struct JsonTypeOf<Bytes> {
  using type = std::nullptr_t;
};
template <>
struct JsonTypeOf<Reply> {
  using type = nlohmann::json;
};

// ---------------------------------------------------------------------------
// The parameters of a declaration.

template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
struct OptionalArg {
  std::string_view key;
};
// A path from the page, read as text and refused by the one check of paths
// from outside (common/path_check.hpp: no NUL, UTF-8, absolute) before the
// body runs; the body takes it as `const std::string&` (the optional one as
// `const std::optional<std::string>&`). Every argument that names a file
// or a folder is declared so.
struct PathArg {
  std::string_view key;
};
struct OptionalPathArg {
  std::string_view key;
};
// A managed state; `parameter` names it in the "state not managed" error.
template <class T>
struct State {
  std::string_view parameter;
};
// The call itself: a raw body and its headers, or its own error texts
// (`invalid`). A command with a raw body says so in its signature.
struct Whole {};
// The AppHandle: events, the executor, states taken at run time.
struct Host {};

// One argument as the interface passes it.
struct ApiArg {
  std::string key;
  std::string type;
  bool optional = false;
  // Declared as a path (PathArg): refused by the one check of paths.
  bool path = false;
  friend bool operator==(const ApiArg&, const ApiArg&) = default;
};

struct Signature {
  std::vector<ApiArg> args;
  std::string answer = "null";
  // A raw body in place of a JSON argument object.
  bool raw_body = false;
  // The declared records and enumerations its types refer to.
  std::vector<json::TypeScriptDeclaration> (*declarations)() = nullptr;
};

namespace binder_detail {

template <class P>
struct Param;

template <class T>
struct Param<Arg<T>> {
  using Held = T;
  using Value = T;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const Arg<T>& p, AppHandle&, const Call& call, std::string_view) {
    return call.required<T>(p.key);
  }
  static const T& pass(Held& held) { return held; }
  static void describe(const Arg<T>& p, Signature& s) { s.args.push_back({std::string(p.key), api_type<T>(), false}); }
};

template <class T>
struct Param<OptionalArg<T>> {
  using Held = std::optional<T>;
  using Value = T;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const OptionalArg<T>& p, AppHandle&, const Call& call,
                                                std::string_view) {
    return call.optional<T>(p.key);
  }
  static const Held& pass(Held& held) { return held; }
  static void describe(const OptionalArg<T>& p, Signature& s) {
    s.args.push_back({std::string(p.key), api_type<T>(), true});
  }
};

inline std::expected<void, CommandError> check_path_arg(const Call& call, std::string_view key,
                                                       const std::string& text) {
  if (auto checked = checked_path(text); !checked) return std::unexpected(call.invalid(key, checked.error().message()));
  return {};
}

template <>
struct Param<PathArg> {
  using Held = std::string;
  using Value = std::string;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const PathArg& p, AppHandle&, const Call& call, std::string_view) {
    auto text = call.required<std::string>(p.key);
    if (!text) return text;
    if (auto checked = check_path_arg(call, p.key, *text); !checked) return std::unexpected(checked.error());
    return text;
  }
  static const std::string& pass(Held& held) { return held; }
  static void describe(const PathArg& p, Signature& s) {
    s.args.push_back({std::string(p.key), api_type<std::string>(), false, true});
  }
};

template <>
struct Param<OptionalPathArg> {
  using Held = std::optional<std::string>;
  using Value = std::string;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const OptionalPathArg& p, AppHandle&, const Call& call,
                                                std::string_view) {
    auto text = call.optional<std::string>(p.key);
    if (!text || !*text) return text;
    if (auto checked = check_path_arg(call, p.key, **text); !checked) return std::unexpected(checked.error());
    return text;
  }
  static const Held& pass(Held& held) { return held; }
  static void describe(const OptionalPathArg& p, Signature& s) {
    s.args.push_back({std::string(p.key), api_type<std::string>(), true, true});
  }
};

template <class T>
struct Param<State<T>> {
  using Held = std::shared_ptr<T>;
  using Value = std::nullptr_t;
  static constexpr bool is_state = true;
  static std::expected<Held, CommandError> take(const State<T>& p, AppHandle& app, const Call&,
                                                std::string_view command) {
    return app.states().take<T>(p.parameter, command);
  }
  static T& pass(Held& held) { return *held; }
  static void describe(const State<T>&, Signature&) {}
};

template <>
struct Param<Whole> {
  using Held = Call;
  using Value = std::nullptr_t;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const Whole&, AppHandle&, const Call& call, std::string_view) {
    return call;
  }
  static const Call& pass(Held& held) { return held; }
  static void describe(const Whole&, Signature&) {}
};

template <>
struct Param<Host> {
  using Held = AppHandle*;
  using Value = std::nullptr_t;
  static constexpr bool is_state = false;
  static std::expected<Held, CommandError> take(const Host&, AppHandle& app, const Call&, std::string_view) {
    return &app;
  }
  static AppHandle& pass(Held& held) { return *held; }
  static void describe(const Host&, Signature&) {}
};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Whether an answer holds declared records (or values with a writer of
// their own), whose keys have an order the page must see.
template <class T>
struct KeepsKeyOrder : std::bool_constant<json::Declared<T> || requires(json::ValueWriter& w, const T& v) {
  json_write(w, v);
}> {};
template <class T>
struct KeepsKeyOrder<std::optional<T>> : KeepsKeyOrder<T> {};
template <class T>
struct KeepsKeyOrder<std::vector<T>> : KeepsKeyOrder<T> {};
template <class K, class V, class C, class A>
struct KeepsKeyOrder<std::map<K, V, C, A>> : KeepsKeyOrder<V> {};

template <class T>
Reply reply_of(T&& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Reply> || std::is_same_v<D, Bytes> || std::is_same_v<D, nlohmann::json>) {
    return Reply(std::forward<T>(value));
  } else if constexpr (std::is_same_v<D, nlohmann::ordered_json>) {
    return Reply(OrderedJson{std::forward<T>(value)});
  } else if constexpr (KeepsKeyOrder<D>::value) {
    // Declared records go out with their fields in wire order.
    return Reply(OrderedJson{json::to_ordered_json(value)});
  } else {
    return Reply(nlohmann::json(std::forward<T>(value)));
  }
}

template <class E>
CommandError error_of(E&& error) {
  if constexpr (std::is_same_v<std::remove_cvref_t<E>, CommandError>) {
    return std::forward<E>(error);
  } else {
    return CommandError(error.message());
  }
}

// What a body answered, as the dispatcher answers it.
template <class R>
Outcome outcome_of(R&& answer) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, Outcome>) {
    return std::forward<R>(answer);
  } else if constexpr (IsExpected<D>::value) {
    if (!answer) return std::unexpected(error_of(std::move(answer).error()));
    if constexpr (std::is_void_v<typename D::value_type>) {
      return nlohmann::json(nullptr);
    } else {
      return reply_of(std::move(*answer));
    }
  } else {
    return reply_of(std::forward<R>(answer));
  }
}

template <class Body, class HeldTuple, class... Params, std::size_t... I>
Outcome call_body(const Body& body, HeldTuple& held, std::index_sequence<I...>) {
  using Result = std::invoke_result_t<const Body&, decltype(Param<Params>::pass(std::get<I>(held)))...>;
  if constexpr (std::is_void_v<Result>) {
    body(Param<Params>::pass(std::get<I>(held))...);
    return nlohmann::json(nullptr);
  } else {
    return outcome_of(body(Param<Params>::pass(std::get<I>(held))...));
  }
}

template <class... Params>
using HeldOf = std::tuple<typename Param<Params>::Held...>;

// States first, then arguments, each in declared order; the first failure
// is the answer.
template <class... Params, std::size_t... I>
std::expected<HeldOf<Params...>, CommandError> gather(const std::tuple<Params...>& params, AppHandle& app,
                                                      const Call& call, std::string_view command,
                                                      std::index_sequence<I...>) {
  std::tuple<std::optional<typename Param<Params>::Held>...> slots;
  std::optional<CommandError> failed;
  auto fill = [&]<std::size_t K>(std::integral_constant<std::size_t, K>, bool states) {
    using P = std::tuple_element_t<K, std::tuple<Params...>>;
    if (failed || Param<P>::is_state != states) return;
    auto taken = Param<P>::take(std::get<K>(params), app, call, command);
    if (!taken) {
      failed = std::move(taken.error());
      return;
    }
    std::get<K>(slots).emplace(std::move(*taken));
  };
  (void)fill;
  (fill(std::integral_constant<std::size_t, I>{}, true), ...);
  (fill(std::integral_constant<std::size_t, I>{}, false), ...);
  if (failed) return std::unexpected(std::move(*failed));
  return HeldOf<Params...>(std::move(*std::get<I>(slots))...);
}

template <class Body, class... Params>
using AnswerOf = std::invoke_result_t<const Body&, decltype(Param<Params>::pass(
                                                       std::declval<typename Param<Params>::Held&>()))...>;

}  // namespace binder_detail

// A declared command: the dispatcher's entry, its owner and its interface.
struct Declaration {
  Command command;
  std::string owner;
  Signature signature;
};

// Builds a command from its declaration (see the top of this file).
template <class Body, class... Params>
Declaration declare(std::string name, Lane lane, Body body, Params... params) {
  namespace d = binder_detail;
  Signature signature;
  (d::Param<Params>::describe(params, signature), ...);
  using Answer = d::AnswerOf<Body, Params...>;
  signature.answer = api_type<Answer>();
  signature.declarations =
      &json::typescript_declarations<typename JsonTypeOf<Answer>::type, typename d::Param<Params>::Value...>;

  auto declared = std::make_shared<const std::tuple<Params...>>(params...);
  auto run = std::make_shared<const Body>(std::move(body));
  auto gather = [declared](AppHandle& app, const Call& call, const std::string& command) {
    return d::gather(*declared, app, call, command, std::index_sequence_for<Params...>{});
  };
  auto invoke = [run](d::HeldOf<Params...>& held) {
    return d::call_body<Body, d::HeldOf<Params...>, Params...>(*run, held, std::index_sequence_for<Params...>{});
  };

  Command command{.name = name, .runs = Runs::Runtime, .inline_body = {}, .task_body = {}};
  if (lane == Lane::Inline) {
    command.runs = Runs::InlineOnCaller;
    command.inline_body = [name, gather, invoke](AppHandle& app, const Call& call) -> Outcome {
      QUILLMOST_TRY(held, gather(app, call, name));
      return invoke(held);
    };
  } else if (lane == Lane::Runtime) {
    command.task_body = [name, gather, invoke](AppHandle& app, Call call) -> asio::awaitable<Outcome> {
      QUILLMOST_CO_TRY(held, gather(app, call, name));
      co_return invoke(held);
    };
  } else {
    bool slow = lane == Lane::Slow;
    command.task_body = [name, slow, gather, invoke](AppHandle& app, Call call) -> asio::awaitable<Outcome> {
      QUILLMOST_CO_TRY(held, gather(app, call, name));
      // Named, not a temporary of the co_await: g++ 12 may destroy a
      // temporary lambda of a co_await expression twice.
      auto job = [invoke, held = std::move(held)]() mutable { return invoke(held); };
      auto& pool = slow ? app.slow_pool() : app.quick_pool();
      co_return co_await pool.run(std::move(job));
    };
  }
  return Declaration{.command = std::move(command), .owner = {}, .signature = std::move(signature)};
}

// An event to the interface as a module declares it.
struct EventDeclaration {
  std::string name;
  std::string owner;
  std::string payload;
  std::vector<json::TypeScriptDeclaration> (*declarations)() = nullptr;
};

// Every module's declarations. A name declared twice is kept once and
// reported by `twice()`; the table of the build is assembled from it.
class Registry {
 public:
  // A module's view of the registry: what it adds is owned by it.
  class Module {
   public:
    template <class Body, class... Params>
    void add(std::string name, Lane lane, Body body, Params... params) {
      registry_.insert(owner_, declare(std::move(name), lane, std::move(body), std::move(params)...));
    }
    // A command whose body is a coroutine of its own (it awaits the runtime
    // itself); `signature` tells the interface its arguments and answer.
    void add_task(std::string name, TaskBody body, Signature signature);
    // An event the module sends to the interface, with its payload's type.
    template <class Payload>
    void event(std::string name) {
      registry_.events_.push_back(EventDeclaration{
          .name = std::move(name),
          .owner = owner_,
          .payload = api_type<Payload>(),
          .declarations = &json::typescript_declarations<typename JsonTypeOf<Payload>::type>});
    }

   private:
    friend class Registry;
    Module(Registry& registry, std::string owner) : registry_(registry), owner_(std::move(owner)) {}
    Registry& registry_;
    std::string owner_;
  };

  Module module(std::string owner) { return Module(*this, std::move(owner)); }

  const Declaration* find(std::string_view name) const;
  const std::map<std::string, Declaration, std::less<>>& declarations() const { return declared_; }
  // "name: first owner, second owner" for each name declared twice.
  const std::vector<std::string>& twice() const { return twice_; }
  const std::vector<EventDeclaration>& events() const { return events_; }

 private:
  void insert(const std::string& owner, Declaration declaration);

  std::map<std::string, Declaration, std::less<>> declared_;
  std::vector<std::string> twice_;
  std::vector<EventDeclaration> events_;
};

}  // namespace quillmost::shell
