/*
 * Checks that a variant written through write_tagged and described through tagged_typescript gives
 * the same tag and members in both. Effort has one alternative with a declared record and one
 * without, so both branches of the two helpers run. Rider holds an Effort as a field, which
 * carries the hooks through the text writer, the tree writer and the generated interface.
 */
#include "common/json_tagged.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmost::json::tagged_fixture {

struct Climbing {
  std::string road;
  std::optional<double> gradient_pct;
};
constexpr auto json_record(Tag<Climbing>) {
  return record<Climbing>("Climbing", {}, field("road", &Climbing::road), field("gradient_pct", &Climbing::gradient_pct));
}
// Has no json_record overload, so DeclaredRecord is false for it and an object with the tag alone
// is written.
struct Resting {};

using Effort = std::variant<Climbing, Resting>;
// Follows the order of the variant's alternatives, because the name is picked by value.index():
// Resting is index 1, so "resting".
inline constexpr std::array<std::string_view, 2> effort_names = {"climbing", "resting"};
void json_write(ValueWriter& w, const Effort& effort) { write_tagged(w, "state", effort_names, effort); }
std::string json_typescript(Tag<Effort>) { return tagged_typescript<Effort>("state", effort_names); }
constexpr RefersTo<Effort> json_typescript_refers(Tag<Effort>) { return {}; }

struct Rider {
  std::string name;
  Effort effort;
};
constexpr auto json_record(Tag<Rider>) {
  return record<Rider>("Rider", {}, field("name", &Rider::name), field("effort", &Rider::effort));
}

}  // namespace quillmost::json::tagged_fixture

namespace quillmost::json {
namespace {

using namespace tagged_fixture;

TEST(JsonTagged, TheTagComesFirstThenTheAlternativesMembersOrNothing) {
  const std::vector<Rider> riders = {{"ana", Climbing{"col", std::nullopt}}, {"ben", Climbing{"col", 7.5}},
                                     {"cy", Resting{}}};
  std::string out;
  append_compact(out, riders);
  EXPECT_EQ(out, R"([{"name":"ana","effort":{"state":"climbing","road":"col","gradient_pct":null}},)"
                 R"({"name":"ben","effort":{"state":"climbing","road":"col","gradient_pct":7.5}},)"
                 R"({"name":"cy","effort":{"state":"resting"}}])");
  // The tree keeps the same order.
  EXPECT_EQ(to_ordered_json(riders[1]).dump(), R"({"name":"ben","effort":{"state":"climbing","road":"col","gradient_pct":7.5}})");
}

TEST(JsonTagged, TheInterfaceTypeJoinsEachTagToItsRecordWhichIsDeclaredBesideIt) {
  EXPECT_EQ(typescript_type<Effort>(), R"(({ state: "climbing" } & Climbing) | { state: "resting" })");
  const auto declarations = typescript_declarations<Rider>();
  // Two rather than three: Resting declares no record. Climbing is reached through
  // json_typescript_refers and comes before the Rider that names it.
  ASSERT_EQ(declarations.size(), 2u);
  EXPECT_EQ(declarations[0].name, "Climbing");
  EXPECT_EQ(declarations[1].name, "Rider");
  EXPECT_EQ(declarations[1].text,
            "export interface Rider {\n  name: string;\n  effort: ({ state: \"climbing\" } & Climbing) | { state: "
            "\"resting\" };\n}\n");
}

}  // namespace
}  // namespace quillmost::json
