#include "client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string_view>

#include "settings.h"

namespace ebooklist {
namespace {

// What the client reads of TLS must hold for the libcurl this program is
// built with: Schannel, on Windows, checks a certificate against DNS names
// only and trusts the system's store, not a file; the other TLS libraries
// match IP addresses and trust libcurl's default file, which must be there.
TEST(TlsFacts, HoldForTheLinkedLibcurl) {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  ASSERT_NE(nullptr, tls);
  const bool schannel = std::string_view(tls).substr(0, 8) == "Schannel";
  EXPECT_EQ(!schannel, tlsmatchesaddresses()) << tls;
  EXPECT_EQ(!schannel, systemcafile().has_value()) << tls;
  EXPECT_NO_THROW(checksystemca(systemcafile()));
}

}  // namespace
}  // namespace ebooklist
