/*
 * Exercises read_heavy_plan and the path rule is_relative_store_path on plans written as raw JSON
 * text. Small helpers wrap unit text in a valid plan and turn a result into one string, so most
 * cases are rows of a table: a text and the part of the message its refusal must contain. Because
 * those parts are matched literally, rewording a reader message or renaming a plan member breaks
 * rows here.
 */
#include "footage/bake/heavy_plan.hpp"

#include "footage/camera/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::footage {
namespace {

// Sets all eight members, including the three that may be left out, so a reader that drops or
// mixes up an optional member has something to get wrong.
constexpr const char* unit_json =
    R"({"kind": "fuse", "key": "fuse-0003", "what": "fuse section 3", "manifest": "units/fuse-0003.json",
        "outputs": ["fuse/0003.bin"], "inputs": ["recon/0003.bin"], "needs": ["reconstruct-0003"],
        "progress": {"file": "progress/fuse-0003.txt", "frames": 1200}})";

// The units text goes between the array brackets unchecked, so a case can also pass broken JSON:
// one object followed by " {}" lacks the comma and fails inside the array, not after the plan's
// end.
std::string plan_with_units(const std::string& units) {
  return R"({"heavy_key": "0123456789abcdef01234567", "footage_sha256s": ["aa"], "heavy": "heavy/0123", "units": [)" +
         units + "]}";
}

// Success becomes the text "read", so a case that should have been refused fails its search and
// prints "read" as the reason.
std::string message_of(const std::expected<HeavyPlan, FootageError>& r) {
  return r ? std::string("read") : r.error().message();
}

// The second text reverses the top-level members and puts white space at both ends; comparing the
// two whole results shows that neither changes the plan.
TEST(HeavyPlan, ReadsEveryMemberInAnyOrder) {
  auto plan = read_heavy_plan(plan_with_units(unit_json));
  ASSERT_TRUE(plan) << message_of(plan);
  ASSERT_EQ(plan->units.size(), 1u);
  const WorkUnit& u = plan->units[0];
  EXPECT_EQ(u.kind, BakeStage::Fuse);
  EXPECT_EQ(u.progress, (UnitProgress{"progress/fuse-0003.txt", 1200}));
  auto reordered = read_heavy_plan(std::string(" \n") + R"({"units": [)" + unit_json +
                                   R"(], "heavy": "heavy/0123", "footage_sha256s": ["aa"], "heavy_key": "0123456789abcdef01234567"}
  )");
  EXPECT_EQ(reordered, plan);
}

TEST(HeavyPlan, ShapeRules) {
  // Leaves out `inputs`, `needs` and `progress`, the members the record marks as defaulted.
  const std::string minimal = R"({"kind": "plan", "key": "k", "what": "w", "manifest": "m", "outputs": []})";
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: reads
  };
  // A record may also come as an array in the order of its fields. `["fuse", "k", "w", "m"]` stops
  // before `outputs`, which has no default, so it is refused with length 4 against 8. `frames`
  // takes 0 and 18446744073709551615, the largest 64-bit value, but refuses 1e3: the exponent
  // makes it a floating-point number even though its value is whole.
  const Case cases[] = {
      {R"({"heavy_key": "k", "footage_sha256s": [], "units": []})", "missing field `heavy`"},
      {R"({"heavy_key": "k", "footage_sha256s": [], "heavy": "h", "units": [], "version": 1})", "unknown field `version`"},
      {plan_with_units(minimal), nullptr},
      {plan_with_units(R"({"kind": "light", "key": "k", "what": "w", "manifest": "m"})"), "missing field `outputs`"},
      {plan_with_units(R"({"kind": "light", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": null})"), nullptr},
      {plan_with_units(R"({"kind": "light", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": {"file": "p"}})"),
       "missing field `frames`"},
      {plan_with_units(R"({"kind": "Fuse", "key": "k", "what": "w", "manifest": "m", "outputs": []})"), "unknown variant `Fuse`"},
      {plan_with_units(R"({"kind": "bake", "key": "k", "what": "w", "manifest": "m", "outputs": []})"), "unknown variant `bake`"},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": ["p", 0]})"), nullptr},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": ["p", 18446744073709551615]})"), nullptr},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": ["p", -1]})"), "invalid value"},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": ["p", 2.5]})"), "invalid type"},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "progress": ["p", 1e3]})"), "invalid type"},
      {plan_with_units(R"(["fuse", "k", "w", "m", []])"), nullptr},
      {plan_with_units(R"(["fuse", "k", "w", "m"])"), "invalid length 4, expected struct WorkUnit with 8 elements"},
      {plan_with_units(R"({"kind": "fuse", "key": "k", "what": "w", "manifest": "m", "outputs": [], "needs": ["a", "a", "nobody"]})"), nullptr},
      {plan_with_units(minimal) + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto plan = read_heavy_plan(c.text);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(plan) << c.text << ": " << message_of(plan);
    } else {
      EXPECT_NE(message_of(plan).find(c.refusal), std::string::npos) << c.text << ": " << message_of(plan);
    }
  }
  // Five elements reach just past `outputs`, the last member without a default, so the three after
  // it must come out empty.
  auto five = read_heavy_plan(plan_with_units(R"(["fuse", "k", "w", "m", ["o"]])"));
  ASSERT_TRUE(five);
  EXPECT_TRUE(five->units[0].inputs.empty());
  EXPECT_TRUE(five->units[0].needs.empty());
  EXPECT_FALSE(five->units[0].progress);
}

TEST(HeavyPlan, RefusesPathsThatLeaveTheStoreFolder) {
  struct Case {
    const char* where;
    std::string text;
  };
  auto unit = [](const char* key, const char* manifest, const char* output, const char* input, const char* progress) {
    return plan_with_units(std::string(R"({"kind": "fuse", "key": )") + key + R"(, "what": "w", "manifest": )" +
                           manifest + R"(, "outputs": [)" + output + R"(], "inputs": [)" + input +
                           R"(], "progress": {"file": )" + progress + R"(, "frames": 1}})");
  };
  // Each row has one bad path and good ones elsewhere, so the message must name exactly that
  // member, with its index in the list.
  const Case cases[] = {
      {"heavy", R"({"heavy_key": "k", "footage_sha256s": [], "heavy": "/etc", "units": []})"},
      {"heavy", R"({"heavy_key": "k", "footage_sha256s": [], "heavy": "", "units": []})"},
      {"units[0].key", unit(R"("../../x")", R"("m")", R"("o")", R"("i")", R"("p")")},
      {"units[0].manifest", unit(R"("k")", R"("a\\b")", R"("o")", R"("i")", R"("p")")},
      {"units[0].outputs[0]", unit(R"("k")", R"("m")", R"("out/../../x")", R"("i")", R"("p")")},
      {"units[0].inputs[0]", unit(R"("k")", R"("m")", R"("o")", R"("a\u0000b")", R"("p")")},
      {"units[0].progress.file", unit(R"("k")", R"("m")", R"("o")", R"("i")", R"("a//b")")},
  };
  for (const Case& c : cases) {
    const std::string message = message_of(read_heavy_plan(c.text));
    EXPECT_NE(message.find(std::string(c.where) + " is "), std::string::npos) << message;
    EXPECT_NE(message.find("not a relative path inside the store folder"), std::string::npos) << message;
  }
  // A leading "./" and dots inside a name stay within the folder; only a whole component ".."
  // climbs out of it.
  EXPECT_TRUE(read_heavy_plan(unit(R"("k")", R"("./m")", R"("a/b.c")", R"("x..y")", R"("p")")));
}

TEST(RelativeStorePath, RefusesAbsoluteParentBackslashNulAndEmptyNames) {
  // The NUL case gives its length of 3, because a view made from the bare literal would end at the
  // NUL and test the accepted path "a" instead.
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true},        {"a/b/c.json", true}, {"records/fuse-0003.json", true}, {"x..y", true},
      {"./a", true},      {"", false},          {"/a", false},                    {"..", false},
      {"a/../b", false},  {"a/..", false},      {"a\\b", false},                  {std::string_view("a\0b", 3), false},
      {"a//b", false},    {"a/", false},        {"C:\\x", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_relative_store_path(path), ok) << path;
}

}  // namespace
}  // namespace quillmost::footage
