#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "failure.h"
#include "platform.h"

namespace ebooklist {
namespace {

// Sets an environment variable, or removes it when `value` is null.
void setvar(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// The mistakes of a host typed at the question end with the answer to type.
TEST(HostMistake, NamesTheHostToGiveInstead) {
  EXPECT_EQ(std::nullopt, hostmistake("books.example.com", Source::kTyped));
  EXPECT_EQ(std::nullopt, hostmistake("localhost:8443", Source::kEnvironment));
  EXPECT_EQ(
      "SEARCHHOST \"https://books.example.com/ebook\" is a web address, and only its host name "
      "is wanted; type it like this: books.example.com",
      hostmistake("https://books.example.com/ebook", Source::kTyped));
  // Only a slash at the end is named as one; any other mark there begins a path.
  EXPECT_EQ(
      "SEARCHHOST \"books.example.com?\" holds a path, and only the host name is wanted; type it "
      "like this: books.example.com",
      hostmistake("books.example.com?", Source::kTyped));
  EXPECT_EQ("SEARCHHOST \"\" is not a host name or host:port; set it like this: " +
                settingcommand("SEARCHHOST", "books.example.com"),
            hostmistake("", Source::kEnvironment));
  // An empty answer says what to copy.
  for (const char* empty : {"", "  "}) {
    EXPECT_EQ(
        "the library's host name is required: copy it from the browser's address bar, the part "
        "between \"https://\" and the next \"/\", for example books.example.com",
        hostmistake(empty, Source::kTyped));
  }
  // White space inside the quotes is no part of the host either.
  EXPECT_EQ(
      "SEARCHHOST \"\" books.example.com\"\" is in quotes, which are not part of a host name; "
      "type it like this: books.example.com",
      hostmistake("\" books.example.com\"", Source::kTyped));
  // The first mistake found is named; the host shown is freed of them all.
  EXPECT_EQ(
      "SEARCHHOST \"'https://a.example/' \" has white space around the host name; type it like "
      "this: a.example",
      hostmistake("'https://a.example/' ", Source::kTyped));
}

// A cookie as a browser sends it is never refused; what a copy from the
// browser's list of headers adds around it is, and its value is never shown.
TEST(CookieMistake, RefusesWhatACopyAddsAroundTheCookie) {
  const std::string cookie =
      "JSESSIONID=0123456789ABCDEF0123456789ABCDEF; Hm_lvt_0123456789abcdef0123456789abcdef="
      "1600000000; Hm_lpvt_0123456789abcdef0123456789abcdef=1600000001";
  EXPECT_EQ(std::nullopt, cookiemistake(cookie, Source::kEnvironment));
  EXPECT_EQ(std::nullopt, cookiemistake("", Source::kTyped));
  for (const std::string& bad :
       {"Cookie: " + cookie, "cookie:" + cookie, "\"" + cookie + "\"", "'" + cookie + "'",
        cookie + "\n", cookie + "\r\n", "Cookie: " + cookie + "\r\nHost: x\r\n", cookie + "\x01"}) {
    const std::optional<std::string> mistake = cookiemistake(bad, Source::kTyped);
    ASSERT_TRUE(mistake.has_value()) << bad;
    EXPECT_EQ(std::string::npos, mistake->find("0123456789")) << *mistake;
  }
  // A space copied before the label changes nothing in what is named.
  EXPECT_EQ(cookiemistake("Cookie: " + cookie, Source::kTyped),
            cookiemistake(" Cookie: " + cookie, Source::kTyped));
}

// Sets the three settings for one test and restores the environment after.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setvar("SEARCHHOST", nullptr);
    setvar("SESSIONCOOKIE", nullptr);
    setvar("CURL_CA_BUNDLE", nullptr);
    setvar("EBOOKLIST_TEST_STALL_SECONDS", nullptr);
  }
  static Status failure() { return failed().status; }
  static Failure failed() {
    try {
      readsettings();
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string::npos, failure.message.find("SECRET")) << failure.message;
      return failure;
    }
    return Failure{kCompleted, ""};
  }
};

TEST_F(SettingsTest, ReportsEachBadSettingAsAUsageProblem) {
  setvar("SEARCHHOST", nullptr);
  EXPECT_EQ(kUsage, failure());
  setvar("SEARCHHOST", "not a host");
  EXPECT_EQ(kUsage, failure());
  setvar("SEARCHHOST", "localhost:8443");
  setvar("SESSIONCOOKIE", "JSESSIONID=SECRET\r\nX-Injected: 1");
  EXPECT_EQ(kUsage, failure());
  setvar("SESSIONCOOKIE", "JSESSIONID=SECRET");
  setvar("CURL_CA_BUNDLE", "/nonexistent/ca.pem");
  EXPECT_EQ(kUsage, failure());
  setvar("CURL_CA_BUNDLE", nullptr);
  EXPECT_EQ(kCompleted, failure());
  const Settings settings = readsettings();
  EXPECT_EQ("localhost:8443", settings.searchhost.authority());
  EXPECT_EQ("JSESSIONID=SECRET", settings.sessioncookie);
}

// A setting is shown as typed, only its control characters made visible, so
// that it cannot drive the terminal the message goes to.
TEST_F(SettingsTest, ShowsASettingAsTypedWithItsControlsVisible) {
  setvar("SEARCHHOST", "a\x1b[2Jb%c d");
  EXPECT_EQ("SEARCHHOST \"a^[[2Jb%c d\" is not a host name or host:port; set it like this: " +
                settingcommand("SEARCHHOST", "books.example.com"),
            failed().message);
  setvar("SEARCHHOST", "localhost");
  setvar("CURL_CA_BUNDLE", "/none\x7f/%41\tca.pem");
  EXPECT_EQ("CURL_CA_BUNDLE \"/none^?/%41\tca.pem\" is not a readable file", failed().message);
}

// A system without its certificate file (a minimal Debian without the package
// ca-certificates) is told what is missing and how to mend it.
TEST(SystemCaTest, NamesTheCureWhenTheSystemsCertificateFileIsMissing) {
  try {
    checksystemca("/nonexistent/ca-certificates.crt");
    ADD_FAILURE() << "no failure for a missing certificate file";
  } catch (const Failure& failure) {
    EXPECT_EQ(kUsage, failure.status);
    EXPECT_EQ(
        "the system's certificate file /nonexistent/ca-certificates.crt is missing: install the "
        "package ca-certificates, or set CURL_CA_BUNDLE to a PEM file of certificate authorities",
        failure.message);
  }
  EXPECT_NO_THROW(checksystemca(std::nullopt));  // Windows: the system's store
}

// The tests' own knob for the stall time: a whole number of seconds above 0,
// anything else the 120 s a user gets.
TEST_F(SettingsTest, TakesTheStallTimeInWholeSecondsAboveZeroOnly) {
  setvar("SEARCHHOST", "localhost");
  const struct {
    const char* value;
    long seconds;
  } cases[] = {{nullptr, 120}, {"2", 2}, {"0", 120}, {"-1", 120}, {"2s", 120}, {"", 120}};
  for (const auto& c : cases) {
    setvar("EBOOKLIST_TEST_STALL_SECONDS", c.value);
    EXPECT_EQ(c.seconds, readsettings().stall.count()) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace ebooklist
