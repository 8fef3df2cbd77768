/*
 * Tests the error helpers: QUILLMOST_TRY passing values and errors on, errors formatting as their
 * sentences, and the two ready-made error types, SentenceError and KindError. Small local error
 * types and functions stand in for real modules. Several rules about which types convert are
 * static_asserts, so breaking one stops the build before a test runs.
 */
#include "common/errors.hpp"

#include "common/kind_error.hpp"
#include "common/sentence_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost {
namespace {

struct ReadError {
  std::string text;
  std::string message() const { return text; }
};
static_assert(RiderFacingError<ReadError>);

// A caller's own error that a ReadError converts to.
struct LoadError {
  // Being implicit, this constructor lets QUILLMOST_TRY return a ReadError from a function whose
  // error type is LoadError.
  LoadError(ReadError e) : text("could not load: " + e.text) {}  // NOLINT: converts on purpose
  std::string text;
  std::string message() const { return text; }
};
static_assert(RiderFacingError<LoadError>);

std::expected<int, ReadError> read(bool ok, int value) {
  if (!ok) return std::unexpected(ReadError{"the file ended early"});
  return value;
}

// Either read can fail. A failing first read returns at once, so the second is not called; when
// both succeed the answer is 2 + 40 = 42.
std::expected<int, ReadError> sum(bool first_ok, bool second_ok) {
  QUILLMOST_TRY(first, read(first_ok, 2));
  QUILLMOST_TRY(second, read(second_ok, 40));
  return first + second;
}

// The error type differs from that of read, so a failure is converted on return and gains the
// "could not load: " prefix.
std::expected<std::string, LoadError> load(bool ok) {
  QUILLMOST_TRY(value, read(ok, 7));
  return std::to_string(value);
}

TEST(QuillmostTry, UnwrapsTheValueOrReturnsTheError) {
  EXPECT_EQ(sum(true, true), 42);
  EXPECT_EQ(sum(false, true).error().text, "the file ended early");
  EXPECT_EQ(sum(true, false).error().text, "the file ended early");
  EXPECT_EQ(load(true), "7");
  EXPECT_EQ(load(false).error().message(), "could not load: the file ended early");
}

TEST(RiderFacingError, FormatsAsItsSentence) {
  EXPECT_EQ(fmt::format("stopped: {}", sum(false, true).error()), "stopped: the file ended early");
  // The formatter inherits the string_view one, so width and alignment apply to the sentence: four
  // letters in a width of six get two spaces in front.
  EXPECT_EQ(fmt::format("[{:>6}]", ReadError{"late"}), "[  late]");
}

// The tags are declared but need no definition; they only make two distinct types out of one
// template.
struct FirstToolTag;
struct SecondToolTag;
using FirstToolError = SentenceError<FirstToolTag>;
using SecondToolError = SentenceError<SecondToolTag>;
static_assert(RiderFacingError<FirstToolError>);
// Two modules' sentence errors are types of their own: one never passes for
// the other.
static_assert(!std::is_convertible_v<FirstToolError, SecondToolError>);
// Text does not turn into an error silently; the constructor has to be named, as the test below
// does.
static_assert(!std::is_convertible_v<std::string, FirstToolError>);

TEST(SentenceError, IsItsSentence) {
  const FirstToolError error("the port is taken");
  EXPECT_EQ(error.message(), "the port is taken");
  EXPECT_EQ(fmt::format("could not start: {}", error), "could not start: the port is taken");
  EXPECT_EQ(error, FirstToolError("the port is taken"));
  EXPECT_NE(error, FirstToolError("the folder is missing"));
}

// A small error of kinds: one without data, one with, one carrying another
// error whose sentence it quotes.
struct PortKinds {
  struct Taken {};
  struct Refused {
    int port;
  };
  struct Inner {
    FirstToolError error;
  };
  using Kind = std::variant<Taken, Refused, Inner>;
  // Each kind needs its own overload of sentence, chosen by the type that the variant holds.
  static std::string sentence(const Taken&) { return "every port is taken"; }
  static std::string sentence(const Refused& r) { return fmt::format("port {} refused", r.port); }
  static std::string sentence(const Inner& i) { return "the tool failed: " + i.error.message(); }
};
using PortError = KindError<PortKinds>;
static_assert(RiderFacingError<PortError>);
static_assert(!std::is_convertible_v<std::string, PortError>);

// Each kind is returned directly and converts to PortError. Port 0 must be tested first, as it
// would also pass the check for ports below 1024.
std::expected<int, PortError> open_port(int port) {
  if (port == 0) return std::unexpected(PortError::Taken{});
  if (port < 1024) return std::unexpected(PortError::Refused{port});
  return port;
}

TEST(KindError, SaysTheSentenceOfItsKindAndTellsTheKindsApart) {
  const PortError taken = open_port(0).error();
  const PortError refused = open_port(80).error();
  const PortError inner = PortError::Inner{FirstToolError("no such folder")};
  EXPECT_EQ(taken.message(), "every port is taken");
  EXPECT_EQ(refused.message(), "port 80 refused");
  EXPECT_EQ(fmt::format("stopped: {}", inner), "stopped: the tool failed: no such folder");

  EXPECT_TRUE(taken.is<PortError::Taken>());
  EXPECT_FALSE(taken.is<PortError::Refused>());
  // as answers a pointer, null when the error is of another kind, so this must hold before the
  // next line dereferences it.
  ASSERT_NE(refused.as<PortError::Refused>(), nullptr);
  EXPECT_EQ(refused.as<PortError::Refused>()->port, 80);
  EXPECT_EQ(taken.as<PortError::Refused>(), nullptr);
  // The index follows the order of the types in PortKinds::Kind, so Inner, the third, is 2.
  EXPECT_EQ(inner.kind().index(), 2u);

  // A copy is the same kind with the same data.
  const PortError copy = refused;
  EXPECT_EQ(copy.message(), "port 80 refused");
}

}  // namespace
}  // namespace quillmost
