#include "host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ebooklist {
namespace {

TEST(ReadHost, AcceptsHostNamesAndPortsOnly) {
  for (const char* good : {"localhost", "localhost:8443", "books.example.com", "127.0.0.1:1",
                           "a-b.example.", "x:65535", "[::1]", "[::1]:8443", "[2001:db8::1]:8443",
                           "[2001:DB8:0:0:0:0:0:1]", "[::ffff:192.0.2.1]:443"}) {
    EXPECT_TRUE(readhost(good)) << good;
  }
  for (const char* bad :
       {"", ":80", "host:", "host:0", "host:65536", "host:80x", "a b", "host/path", "https://host",
        "user@host", "-a.example", "a..b", "host\r\nX: y", "a:b:c",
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
  struct Case {
    const char* text;
    const char* name;
    const char* port;
    bool address;
  };
  for (const Case& c : {
           Case{"books.example.com", "books.example.com", "", false},
           Case{"Books.Example.:0443", "Books.Example.", "0443", false},
           Case{"127.0.0.1:8443", "127.0.0.1", "8443", true},
           // Dotted numbers that inet_pton does not read as an address are a name.
           Case{"1.2.3", "1.2.3", "", false},
           Case{"256.1.1.1", "256.1.1.1", "", false},
           Case{"[::1]", "::1", "", true},
           Case{"[2001:DB8::1]:8443", "2001:DB8::1", "8443", true},
       }) {
    const std::optional<Host> host = readhost(c.text);
    ASSERT_TRUE(host) << c.text;
    EXPECT_EQ(c.name, host->name) << c.text;
    EXPECT_EQ(c.port, host->port) << c.text;
    EXPECT_EQ(c.address, host->address) << c.text;
    EXPECT_EQ(c.text, host->authority());
    EXPECT_EQ(std::string("https://") + c.text, host->origin());
  }
  EXPECT_EQ("443", readhost("[::1]")->portnumber());
  EXPECT_EQ("8443", readhost("h:8443")->portnumber());
}

}  // namespace
}  // namespace ebooklist
