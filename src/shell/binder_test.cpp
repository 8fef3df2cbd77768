/*
 * Runs declared commands through a Dispatcher and checks their answers, threads and signatures. In
 * the fixture tests a handler and its sources become a Declaration, its command goes into a
 * CommandTable, and a Dispatcher built on an AppHandle hands an Outcome to a callback. Lanes may
 * answer on other threads, so tests wait through a promise, a condition variable or an atomic
 * count before they read results. The last two tests inspect a declaration and a Registry without
 * dispatching anything.
 */
#include "shell/binder.hpp"

#include "common/async/runtime.hpp"
#include "common/sentence_error.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace quillmost::shell {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};
struct Names {
  std::vector<std::string> names;
};

struct Record {
  int id = 0;
};
constexpr auto json_record(json::Tag<Record>) { return json::record<Record>("Record", {}, json::field("id", &Record::id)); }

// Declared with its fields out of alphabetical order: the page sees them as
// declared.
struct Wire {
  int zone = 0;
  int age = 0;
};
constexpr auto json_record(json::Tag<Wire>) {
  return json::record<Wire>("Wire", {}, json::field("zone", &Wire::zone), json::field("age", &Wire::age));
}

struct TestErrorTag;
using Sentence = SentenceError<TestErrorTag>;
using Failure = std::expected<int, Sentence>;

class BinderTest : public ::testing::Test {
 protected:
  BinderTest() : app_(hub_, runtime_.executor(), &quick_) {}

  Outcome call(const Declaration& d, std::string name, std::string_view body = "{}") {
    return call_with(app_, d, std::move(name), body);
  }
  // Makes a table with this one command and a new dispatcher for the call, so what carries over
  // between calls is the state managed in app. The body must be valid JSON, because both parse
  // results are dereferenced directly.
  static Outcome call_with(AppHandle& app, const Declaration& d, std::string name, std::string_view body) {
    CommandTable table;
    table.add(d.command);
    Dispatcher dispatcher(std::move(table), app);
    std::promise<Outcome> answer;
    auto future = answer.get_future();
    // The callback may run on another thread or before invoke returns; the promise covers both,
    // and get() blocks until the outcome is there.
    dispatcher.invoke(Call::with_json(std::move(name), *json::from_value(*json::parse_value(body))),
                      [&answer](Outcome o) { answer.set_value(std::move(o)); });
    return future.get();
  }

  // A failure shows as its sentence. Bytes show as null and object keys come out sorted, so tests
  // of bytes or key order look at the outcome differently.
  static std::string text(const Outcome& o) { return o ? shell::json_of(*o).dump() : o.error().message(); }

  // Members are built from top to bottom and destroyed in reverse, so app_ comes last: it is
  // handed the hub, the executor and the quick pool, and goes away before them.
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  async::BlockingPool quick_{1};
  EventHub hub_;
  AppHandle app_;
};

// One declaration taking two states, a required and an optional argument.
Declaration counting(Lane lane) {
  // The sources at the end match the handler's parameters by position. The alternation matters:
  // with a bad by and no names managed, resolving strictly left to right would complain of by,
  // while the test expects names.
  return declare(
      "count_up", lane,
      [](Counter& counter, const std::int64_t& by, Names& names, const std::optional<std::string>& who) -> Failure {
        if (by < 0) return std::unexpected(Sentence("The count only goes up."));
        counter.value += static_cast<int>(by);
        if (who) names.names.push_back(*who);
        return counter.value;
      },
      State<Counter>{"counter"}, Arg<std::int64_t>{"by"}, State<Names>{"names"}, OptionalArg<std::string>{"who"});
}

TEST_F(BinderTest, StatesComeBeforeArgumentsAndEachFailureKeepsTheDispatcherText) {
  struct Case {
    std::string_view body;
    bool counter, names;
    std::string answer;
  };
  // The order matters, because states stay managed and the count carries on: the first case needs
  // an app without states, the second one with the counter alone, and the 5 at the end is the
  // earlier 2 plus 3.
  const Case cases[] = {
      // A missing state wins over a bad argument, and the first state declared over the next.
      {R"({"by": "x"})", false, false, "state not managed for field `counter` on command `count_up`"},
      {R"({"by": "x"})", true, false, "state not managed for field `names` on command `count_up`"},
      {R"({})", true, true, "invalid args `by` for command `count_up`: command count_up missing required key by"},
      {R"({"by": 1, "who": 3})", true, true, "invalid args `who` for command `count_up`: invalid type: int"},
      {R"({"by": -1})", true, true, "The count only goes up."},
      {R"({"by": 2, "who": null})", true, true, "2"},
      {R"({"by": 3, "who": "ann"})", true, true, "5"},
  };
  auto counter = std::make_shared<Counter>();
  auto names = std::make_shared<Names>();
  for (Lane lane : {Lane::Inline, Lane::Runtime, Lane::Quick, Lane::Slow}) {
    counter->value = 0;
    names->names.clear();
    // A new app per lane starts without states again.
    AppHandle app(hub_, runtime_.executor(), &quick_);
    auto d = counting(lane);
    for (const auto& c : cases) {
      if (c.counter) app.states().manage(counter);
      if (c.names) app.states().manage(names);
      auto answer = call_with(app, d, "count_up", c.body);
      EXPECT_EQ(text(answer).substr(0, c.answer.size()), c.answer) << c.body << " lane " << int(lane);
    }
    // One entry from seven calls: a null who reads as none, and a who of 3 is refused before the
    // handler runs.
    EXPECT_EQ(names->names, std::vector<std::string>{"ann"});
  }
}

TEST_F(BinderTest, AnswersOfEveryShape) {
  EXPECT_EQ(text(call(declare("a", Lane::Runtime, [] {}), "a")), "null");
  EXPECT_EQ(text(call(declare("a", Lane::Runtime, [] { return Record{7}; }), "a")), R"({"id":7})");
  // json_text keeps the keys in the order they were built, whereas text would put age before zone.
  const auto in_order = [this](const Declaration& d) {
    const auto o = call(d, d.command.name);
    return o ? json_text(*o) : o.error().message();
  };
  EXPECT_EQ(in_order(declare("w", Lane::Runtime, [] { return Wire{1, 2}; })), R"({"zone":1,"age":2})");
  EXPECT_EQ(in_order(declare("ws", Lane::Runtime, [] { return std::vector<Wire>{{3, 4}}; })), R"([{"zone":3,"age":4}])");
  EXPECT_EQ(in_order(declare("o", Lane::Runtime, [] {
              nlohmann::ordered_json built;
              built["zone"] = 5;
              built["age"] = 6;
              return built;
            })),
            R"({"zone":5,"age":6})");
  // Declared records go through their writer, also inside lists and options.
  EXPECT_EQ(text(call(declare("a", Lane::Runtime, [] { return std::vector<Record>{{1}, {2}}; }), "a")),
            R"([{"id":1},{"id":2}])");
  EXPECT_EQ(text(call(declare("a", Lane::Runtime, [] { return std::optional<Record>(); }), "a")), "null");
  EXPECT_EQ(text(call(declare("a", Lane::Runtime, [] { return std::expected<void, Sentence>(); }), "a")), "null");
  EXPECT_EQ(text(call(declare("a", Lane::Runtime,
                              [] { return std::expected<void, CommandError>(std::unexpected(CommandError("no"))); }),
                      "a")),
            "no");
  auto bytes = call(declare("a", Lane::Quick, [] { return Bytes{1, 2}; }), "a");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<Bytes>(*bytes), (Bytes{1, 2}));
}

TEST_F(BinderTest, EachLaneRunsWhereDeclared) {
  std::thread::id caller = std::this_thread::get_id();
  CommandTable table;
  std::thread::id ran_on;
  table.add(declare("inline", Lane::Inline, [&] { ran_on = std::this_thread::get_id(); }).command);
  Dispatcher dispatcher(std::move(table), app_);
  // A plain bool is enough, because the inline lane runs the handler and the callback on this
  // thread before invoke returns.
  bool answered = false;
  dispatcher.invoke(Call::with_json("inline", std::nullopt), [&](Outcome) { answered = true; });
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, caller);
  EXPECT_EQ(dispatcher.table().find("inline")->runs, Runs::InlineOnCaller);
}

// Long waits fill the slow lane; a quick command still answers at once, even
// with a quick pool of one thread.
TEST_F(BinderTest, WaitsOnTheSlowLaneNeverHoldUpQuickCommands) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  CommandTable table;
  table.add(declare("wait_long", Lane::Slow, [&] {
              // The wait gives the lock up, so the next handler can count itself in while this one
              // stays blocked.
              std::unique_lock lock(mutex);
              ++waiting;
              cv.notify_all();
              cv.wait(lock, [&] { return release; });
            }).command);
  table.add(declare("quick", Lane::Quick, [] { return 1; }).command);
  Dispatcher dispatcher(std::move(table), app_);
  std::atomic<int> long_answers{0};
  for (int i = 0; i < 5; ++i) {
    dispatcher.invoke(Call::with_json("wait_long", std::nullopt), [&](Outcome) { ++long_answers; });
  }
  {
    std::unique_lock lock(mutex);
    // The quick call must come after five waits are in progress. The predicate is checked before
    // sleeping, so a count that reached five earlier is not missed.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return waiting == 5; }));
  }
  std::promise<Outcome> quick;
  auto future = quick.get_future();
  dispatcher.invoke(Call::with_json("quick", std::nullopt), [&](Outcome o) { quick.set_value(std::move(o)); });
  // Generous: only a fault (the quick call queued behind the waits) passes it.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(text(future.get()), "1");
  {
    // Set under the mutex, so that a handler between its check and its sleep cannot miss the
    // change.
    std::lock_guard lock(mutex);
    release = true;
  }
  // Handlers and callbacks hold references to locals of this test, so the loop after this stays
  // until five answers are counted.
  cv.notify_all();
  while (long_answers.load() < 5) std::this_thread::sleep_for(1ms);
}

TEST(Binder, DeclarationTellsTheInterfaceItsArgumentsAndAnswer) {
  // The handler is not called here; its types are what is examined. State and Whole add nothing to
  // the page's arguments, so four sources give two entries.
  auto d = declare(
      "pick", Lane::Quick,
      [](Counter&, const std::vector<std::int64_t>&, const std::optional<std::string>&, const Call&)
          -> std::expected<std::vector<Record>, Sentence> { return {}; },
      State<Counter>{"counter"}, Arg<std::vector<std::int64_t>>{"ids"}, OptionalArg<std::string>{"note"}, Whole{});
  EXPECT_EQ(d.signature.args, (std::vector<ApiArg>{{"ids", "number[]", false}, {"note", "string", true}}));
  EXPECT_EQ(d.signature.answer, "Record[]");
  // Without the parentheses, [] would bind to null alone.
  EXPECT_EQ(api_type<std::vector<std::optional<Record>>>(), "(Record | null)[]");
  EXPECT_EQ(declare("nothing", Lane::Runtime, [] {}).signature.answer, "null");
  EXPECT_EQ(declare("json", Lane::Runtime, [] { return nlohmann::ordered_json(); }).signature.answer, "JsonValue");
  auto declared = d.signature.declarations();
  ASSERT_EQ(declared.size(), 1u);
  EXPECT_EQ(declared[0].name, "Record");
}

TEST(Binder, ANameDeclaredTwiceKeepsTheFirstAndIsReportedWithBothOwners) {
  Registry registry;
  registry.module("store").add("list_rides", Lane::Quick, [] { return 1; });
  // The same name under a second owner: this one loses, and the report lists the owners in the
  // order they were added.
  registry.module("ride").add("list_rides", Lane::Quick, [] { return 2; });
  registry.module("ride").add("shift", Lane::Runtime, [] {});
  EXPECT_EQ(registry.twice(), std::vector<std::string>{"list_rides: store, ride"});
  ASSERT_NE(registry.find("list_rides"), nullptr);
  EXPECT_EQ(registry.find("list_rides")->owner, "store");
  EXPECT_EQ(registry.declarations().size(), 2u);
}

}  // namespace
}  // namespace quillmost::shell
