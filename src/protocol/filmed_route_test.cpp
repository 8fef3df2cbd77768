/*
 * Checks the outcome of parsing for texts on both sides of each rule, and that a built id parses
 * back to its original part.
 */
#include "protocol/filmed_route.hpp"

#include <gtest/gtest.h>

namespace quillmost::protocol {
namespace {

using Kind = FilmedRouteId::Kind;

TEST(FilmedRouteId, Outcomes) {
  struct Case {
    std::string text;
    Kind kind;
  };
  const Case cases[] = {
      {"filmed/a", Kind::Valid},
      {"filmed/" + std::string(64, 'z'), Kind::Valid},
      {"filmed/abc-123", Kind::Valid},
      {"filmed/", Kind::Invalid},
      {"filmed/" + std::string(65, 'a'), Kind::Invalid},
      {"filmed/Abc", Kind::Invalid},
      {"filmed/a_b", Kind::Invalid},
      {"filmed/a.b", Kind::Invalid},
      {"filmed/a/b", Kind::Invalid},
      {"filmed/caf\xc3\xa9", Kind::Invalid},
      {"Filmed/abc", Kind::NotFilmed},
      {"filmed", Kind::NotFilmed},
      {"", Kind::NotFilmed},
      {"default-loop", Kind::NotFilmed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_filmed_route_id(c.text).kind, c.kind) << c.text;
  }
}

TEST(FilmedRouteId, ValidIdIsAViewOfTheGivenText) {
  const std::string text = filmed_route_id("alpe-2024");
  EXPECT_EQ(text, "filmed/alpe-2024");
  const auto parsed = parse_filmed_route_id(text);
  ASSERT_EQ(parsed.kind, Kind::Valid);
  EXPECT_EQ(parsed.id, "alpe-2024");
  // The same address, 7 bytes past the prefix, proves that nothing was copied.
  EXPECT_EQ(parsed.id.data(), text.data() + 7);
}

}  // namespace
}  // namespace quillmost::protocol
