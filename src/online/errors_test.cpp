/*
 * Runs one table of directory errors, covering the three kinds plus empty and special-character
 * texts, through the sentence, reason and debug functions and compares each result with the
 * expected string.
 */
#include "online/errors.hpp"

#include <gtest/gtest.h>

namespace quillmost::online {
namespace {

TEST(DirectoryError, TextsReasonsAndDebugForms) {
  const struct {
    DirectoryError error;
    std::string text;
    // Expected from directory_error_reason, not code(): a sign-in failure is "not_signed_in" here,
    // while code() returns "sign_in" for it.
    std::string reason;
    std::string debug;
  } cases[] = {
      {DirectoryError::sign_in(), "Your sign-in has expired. Sign in again.", "not_signed_in", "SignIn"},
      {DirectoryError::unreachable("timed out"), "Can't reach Zembrane right now (timed out).", "unreachable",
       R"(Unreachable("timed out"))"},
      {DirectoryError::unreachable(""), "Can't reach Zembrane right now ().", "unreachable", R"(Unreachable(""))"},
      {DirectoryError::unreachable("say \"hi\"\\\n\x01"), "Can't reach Zembrane right now (say \"hi\"\\\n\x01).",
       "unreachable", R"(Unreachable("say \"hi\"\\\n\u{1}"))"},
      {DirectoryError::refused("client_too_old", "Update Zembrane.", "https://dl.example/z"), "Update Zembrane.",
       "client_too_old",
       R"(Refused { reason: "client_too_old", message: "Update Zembrane.", client_download_url: "https://dl.example/z" })"},
      {DirectoryError::refused("banned", "", ""), "", "banned",
       R"(Refused { reason: "banned", message: "", client_download_url: "" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory_error_text(c.error), c.text);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(directory_error_reason(c.error), c.reason);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace quillmost::online
