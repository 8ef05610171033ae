/*
 * Runs a table of commands through the dispatcher from the window "main" and compares the success
 * flag and the answer text exactly. The rows show that arguments are checked before a command
 * gives its fixed refusal, so a malformed call is told about its argument and not about Android.
 * Afterwards the fake host's call log is searched for anything beyond window creation.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/app/commands/fixture.hpp"

namespace zelmo::shell {
namespace {

struct StubFixture : testing::SurfaceFixture {
  void SetUp() override { install(); }
};

TEST_F(StubFixture, TheAndroidCommandsAnswerTheirFixedReplies) {
  const std::string card = "card payments through M Bank's app are Android-only";
  const std::string apk = "APK updates only apply to the Android build";
  struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string answer;
  };
  // On success the text is JSON, so false and null stand bare; on failure it is the plain error
  // message. The string "true" is not taken for a boolean: the same payment call gets the card
  // refusal with true and an argument error with "true".
  const Case cases[] = {
      {"mbank_available", "{}", true, "false"},
      {"mbank_pay", R"({"amount":"12500.00","invoiceId":"inv-1","printReceipt":true})", false,
       card},
      {"mbank_pay", R"({"amount":"12500.00","invoiceId":"inv-1","printReceipt":"true"})", false,
       "invalid args `printReceipt` for command `mbank_pay`: invalid type: string \"true\", "
       "expected a boolean"},
      {"mbank_pay", R"({"invoiceId":"inv-1","printReceipt":true})", false,
       "invalid args `amount` for command `mbank_pay`: command mbank_pay missing required key "
       "amount"},
      {"mbank_void", R"({"traceNo":"000123","printReceipt":false})", false, card},
      {"mbank_lookup_invoice", R"({"invoiceId":"inv-1"})", false, card},
      {"mbank_lookup_invoice", R"({"invoiceId":7})", false,
       "invalid args `invoiceId` for command `mbank_lookup_invoice`: invalid type: integer `7`, "
       "expected a string"},
      {"android_update_check", "{}", true,
       R"({"supported":false,"available":false,"version":"","url":""})"},
      {"android_update_install", R"({"url":"https://example.test/zelmo.apk"})", false, apk},
      {"android_update_install", "{}", false,
       "invalid args `url` for command `android_update_install`: command android_update_install "
       "missing required key url"},
      {"android_update_can_install", "{}", true, "false"},
      {"android_update_open_settings", "{}", true, "null"},
  };
  for (const auto& c : cases) {
    // Several rows share a command name, so the arguments are needed to tell which one failed.
    SCOPED_TRACE(c.name + " " + c.args);
    auto answer = call("main", c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.answer);
  }
  // Nothing of the desktop was touched.
  for (const auto& line : host.calls()) {
    EXPECT_TRUE(line.starts_with("create_window")) << line;
  }
}

}  // namespace
}  // namespace zelmo::shell
