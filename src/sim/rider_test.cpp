/*
 * Pins down which rider values are refused, which kind is reported when several are bad, and what
 * an accepted model holds. Refusals run as a table of cases, each a valid set of numbers with some
 * fields spoiled, while acceptance, copying and the kinds' texts and codes have tests of their
 * own.
 */
#include "sim/rider.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::sim {
namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// The defaults pass every check, so a case that overrides one field is refused for that field
// alone. Field order matters: designated initializers must follow it, and the "all bad" case fills
// the fields by position.
struct Numbers {
  double rider_kg = 75.0;
  double bike_kg = 8.0;
  double cda = 0.32;
  double crr = 0.005;
  double eff = 1.0;
  std::optional<std::uint16_t> ftp = 250;
};

// `what` is printed on failure to tell the cases apart.
struct RefusalCase {
  const char* what;
  Numbers numbers;
  RideParameter expected;
};

class RiderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The assertion has to stop the test on an accepted model, because reading error() from a result
// that holds a value is undefined.
TEST_P(RiderRefusal, AnswersTheFirstFailingCheck) {
  const auto& c = GetParam();
  const auto& n = c.numbers;
  auto result = validate_rider_model("Ada", n.rider_kg, n.bike_kg, n.cda, n.crr, n.eff, n.ftp);
  ASSERT_FALSE(result.has_value()) << c.what;
  EXPECT_EQ(result.error(), c.expected) << c.what;
}

// The single-fault cases come first. The last four each make the earliest fault of the case before
// valid, so the expected answer moves from Mass to Cda, Crr and DrivetrainEff; reordering the
// checks would break them.
INSTANTIATE_TEST_SUITE_P(
    Cases, RiderRefusal,
    ::testing::Values(
        RefusalCase{"zero rider mass", {.rider_kg = 0.0}, RideParameter::Mass},
        RefusalCase{"negative rider mass", {.rider_kg = -70.0}, RideParameter::Mass},
        RefusalCase{"NaN rider mass", {.rider_kg = not_a_number}, RideParameter::Mass},
        RefusalCase{"infinite bike mass", {.bike_kg = infinite}, RideParameter::Mass},
        RefusalCase{"negative zero bike mass", {.bike_kg = -0.0}, RideParameter::Mass},
        RefusalCase{"negative drag area", {.cda = -0.01}, RideParameter::Cda},
        RefusalCase{"NaN drag area", {.cda = not_a_number}, RideParameter::Cda},
        RefusalCase{"infinite rolling", {.crr = infinite}, RideParameter::Crr},
        RefusalCase{"negative efficiency", {.eff = -1.0}, RideParameter::DrivetrainEff},
        RefusalCase{"threshold just under", {.ftp = 49}, RideParameter::Ftp},
        RefusalCase{"threshold just over", {.ftp = 1001}, RideParameter::Ftp},
        RefusalCase{"threshold zero", {.ftp = 0}, RideParameter::Ftp},
        // Order: mass before drag area before rolling before efficiency before threshold.
        RefusalCase{"all bad", {not_a_number, not_a_number, not_a_number, not_a_number, not_a_number, 0}, RideParameter::Mass},
        RefusalCase{"all but mass bad", {.cda = -1, .crr = -1, .eff = -1, .ftp = 0}, RideParameter::Cda},
        RefusalCase{"rolling and later bad", {.crr = not_a_number, .eff = not_a_number, .ftp = 1}, RideParameter::Crr},
        RefusalCase{"efficiency and threshold bad", {.eff = infinite, .ftp = 2000}, RideParameter::DrivetrainEff}));

TEST(ValidateRiderModel, AcceptsBoundsAndZeroCoefficients) {
  for (std::optional<std::uint16_t> ftp : {std::optional<std::uint16_t>{50}, std::optional<std::uint16_t>{1000},
                                           std::optional<std::uint16_t>{}}) {
    // A mass of 1e-9 shows that anything finite above zero is enough, and -0.0 passes as a drag
    // area although it is refused as a mass.
    auto model = validate_rider_model("Ada", 1e-9, 0.1, -0.0, 0.0, 0.0, ftp);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->ftp_w, ftp);
  }
}

// The name is changed after the call to show that the model owns its text rather than viewing the
// caller's string. The numbers all differ, so two swapped fields would fail the comparison.
TEST(ValidateRiderModel, CopiesNameAndValues) {
  std::string name = "Grace";
  auto model = validate_rider_model(name, 62.5, 7.25, 0.3, 0.004, 0.97, 240);
  name = "changed";
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(*model, (RiderModel{"Grace", 62.5, 7.25, 0.3, 0.004, 0.97, std::uint16_t{240}}));
}

// Checking codes 0 and 4 fixes both ends of the numbering.
TEST(RideParameter, SentenceIsTheVariantName) {
  EXPECT_EQ(RideParameter(RideParameter::Mass).message(), "Mass");
  EXPECT_EQ(RideParameter(RideParameter::Cda).message(), "Cda");
  EXPECT_EQ(RideParameter(RideParameter::Crr).message(), "Crr");
  EXPECT_EQ(RideParameter(RideParameter::DrivetrainEff).message(), "DrivetrainEff");
  EXPECT_EQ(RideParameter(RideParameter::Ftp).message(), "Ftp");
  EXPECT_EQ(RideParameter(RideParameter::Ftp).code(), 4);
  EXPECT_EQ(RideParameter(RideParameter::Mass).code(), 0);
}

}  // namespace
}  // namespace quillmost::sim
