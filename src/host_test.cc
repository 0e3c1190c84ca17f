#include "host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace ebooklist {
namespace {

TEST(ReadHost, AcceptsHostNamesAndPortsOnly) {
  for (const char* good : {"localhost", "localhost:8443", "books.example.com", "127.0.0.1:1",
                           "a-b.example.", "x:65535", "[::1]", "[::1]:8443", "[2001:db8::1]:8443",
                           "[2001:DB8:0:0:0:0:0:1]", "[::ffff:192.0.2.1]:443",
                           // the longest form, 45 characters
                           "[0000:0000:0000:0000:0000:ffff:192.168.100.200]"}) {
    EXPECT_TRUE(readhost(good)) << good;
  }
  for (const char* bad :
       {"", ":80", "host:", "host:0", "host:65536", "host:80x", "a b", "host/path", "https://host",
        "user@host", "-a.example", "a-.example", "a..b", "host\r\nX: y", "a:b:c",
        // A port is five digits at most, leading zeros too.
        "host:000443",
        // IPv6 literals: only whole, bracketed addresses, and a port after
        // a colon
        "::1", "[::1", "::1]", "[]", "[::1]:", "[::1]:0", "[::1]8443", "[::1]]", "[[::1]]",
        "[::1]:80:80", "[2001:db8::1::2]", "[12345::1]", "[127.0.0.1]", "[fe80::1%eth0]",
        "[fe80::1%25eth0]", "[::1]/x", "[::g]", "x[::1]"}) {
    EXPECT_FALSE(readhost(bad)) << bad;
  }
  // A label is 1 to 63 characters long.
  EXPECT_TRUE(readhost(std::string(63, 'a') + ".example"));
  EXPECT_FALSE(readhost(std::string(64, 'a') + ".example"));
  // A name is at most 253 characters long.
  const std::string labels =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
  EXPECT_TRUE(readhost(labels + std::string(61, 'd')));
  EXPECT_FALSE(readhost(labels + std::string(62, 'd')));
}

// The parts that the proxy's matching takes, and the host given back as it
// was written, for the URL and the Host header.
TEST(ReadHost, SplitsNamePortAndAddressAndGivesTheHostBackAsWritten) {
  const std::pair<const char*, Host> rows[] = {
      {"books.example.com", {"books.example.com", "", false, false}},
      {"Books.Example.:0443", {"Books.Example.", "0443", false, false}},
      {"127.0.0.1:8443", {"127.0.0.1", "8443", true, false}},
      // Dotted numbers that inet_pton does not read as an address are a name.
      {"1.2.3", {"1.2.3", "", false, false}},
      {"256.1.1.1", {"256.1.1.1", "", false, false}},
      {"[::1]", {"::1", "", true, true}},
      {"[2001:DB8::1]:8443", {"2001:DB8::1", "8443", true, true}},
  };
  for (const auto& [text, expected] : rows) {
    const std::optional<Host> host = readhost(text);
    EXPECT_EQ(host, expected) << text;
    EXPECT_EQ(text, expected.authority());
    EXPECT_EQ(std::string("https://") + text, expected.origin());
  }
  EXPECT_EQ("443", readhost("[::1]")->portnumber());
  EXPECT_EQ("8443", readhost("h:8443")->portnumber());
}

}  // namespace
}  // namespace ebooklist
