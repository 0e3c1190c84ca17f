#include "trouble.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ebooklist {
namespace {

// A failure before anything was sent, direct to books.example.com:8443.
Trouble connecting(long code, std::string said) {
  Trouble trouble;
  trouble.code = code;
  trouble.said = std::move(said);
  return trouble;
}

Scene direct() {
  Scene scene;
  scene.searchhost = *readhost("books.example.com:8443");
  scene.systemca = true;
  return scene;
}

Scene throughsocks(const char* url) {
  Scene scene = direct();
  scene.proxy = readproxy(url, "https_proxy");
  return scene;
}

TEST(TroubleMessage, EachKindSaysWhatHappenedAndWhatToDo) {
  Trouble refused = connecting(CURLE_COULDNT_CONNECT, "Failed to connect");
  refused.socket = SocketError::kRefused;
  Trouble unreachable = refused;
  unreachable.socket = SocketError::kUnreachable;
  // Windows' own time-out on an unanswered connection (WSAETIMEDOUT), which
  // comes before the connect limit.
  Trouble connecttimedout = refused;
  connecttimedout.socket = SocketError::kTimedOut;
  Trouble connectother = refused;
  connectother.socket = SocketError::kOther;
  Trouble stalledwaiting = connecting(CURLE_ABORTED_BY_CALLBACK, "Callback aborted");
  stalledwaiting.stalled = true;
  stalledwaiting.step = Trouble::kWaiting;
  // The connect limit ran out with a TCP connection made (a silent proxy),
  // or without one (a proxy that never took it).
  Trouble silent = connecting(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 2000 ms");
  silent.connected = true;
  Trouble nottaken = silent;
  nottaken.connected = false;
  stalledwaiting.sent = 1;
  Trouble timedoutlater = connecting(CURLE_OPERATION_TIMEDOUT, "Timeout");
  timedoutlater.step = Trouble::kReceiving;
  Trouble oldtls = connecting(CURLE_SSL_CONNECT_ERROR,
                              "error:0A000102:SSL routines::unsupported "
                              "protocol");
  Trouble oldschannel = connecting(CURLE_SSL_CONNECT_ERROR,
                                   "schannel: next "
                                   "InitializeSecurityContext failed: SEC_E_ALGORITHM_MISMATCH");
  oldschannel.schannel = true;
  // Windows' own Schannel, for a server that offers only TLS 1.0 or 1.1.
  Trouble oldwindows = oldschannel;
  oldwindows.said =
      "schannel: next InitializeSecurityContext failed: SEC_E_UNSUPPORTED_FUNCTION "
      "(0x80090302) - The function requested is not supported";
  Trouble othertls = connecting(CURLE_SSL_CONNECT_ERROR, "SSL connect error");
  Trouble expired = connecting(CURLE_PEER_FAILED_VERIFICATION, "certificate has expired");
  expired.verifyresult = 10;
  Trouble notyet = expired;
  notyet.verifyresult = 9;
  Trouble expiredschannel = connecting(CURLE_PEER_FAILED_VERIFICATION,
                                       "schannel: CertGetCertificateChain trust error "
                                       "CERT_TRUST_IS_NOT_TIME_VALID");
  expiredschannel.schannel = true;
  // Windows' own Schannel, checking the certificate itself (no CA file).
  Trouble expiredwindows = connecting(
      CURLE_SSL_CONNECT_ERROR,
      "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The "
      "received certificate has expired.");
  expiredwindows.schannel = true;
  Trouble othername = connecting(CURLE_PEER_FAILED_VERIFICATION,
                                 "SSL: no alternative "
                                 "certificate subject name matches target host name");
  othername.verifyresult = 1;
  othername.names = {"localhost", "127.0.0.1"};
  Trouble nonames = othername;
  nonames.names.clear();
  // OpenSSL's own verdict on the name, where it was asked to check it.
  Trouble mismatch = nonames;
  mismatch.verifyresult = 62;
  // A chain that OpenSSL accepted, the name refused by libcurl afterwards.
  Trouble chainfine = nonames;
  chainfine.verifyresult = 0;
  Trouble othernameschannel = connecting(CURLE_PEER_FAILED_VERIFICATION,
                                         "schannel: server certificate name verification failed");
  othernameschannel.schannel = true;
  // Windows' own Schannel, where Wine's words above differ.
  Trouble principalschannel = connecting(
      CURLE_PEER_FAILED_VERIFICATION,
      "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The "
      "target principal name is incorrect.");
  principalschannel.schannel = true;
  Trouble authority = connecting(CURLE_PEER_FAILED_VERIFICATION, "unable to get local issuer");
  authority.verifyresult = 20;
  Trouble authorityschannel =
      connecting(CURLE_PEER_FAILED_VERIFICATION, "CERT_TRUST_IS_UNTRUSTED_ROOT");
  authorityschannel.schannel = true;
  Trouble rejected = connecting(CURLE_PROXY, "User was rejected by the SOCKS5 server (1 1).");
  rejected.proxyerror = CURLPX_USER_REJECTED;
  Trouble noauth = connecting(CURLE_PROXY, "No authentication method was acceptable.");
  noauth.proxyerror = CURLPX_NO_AUTH;
  Trouble identd = connecting(CURLE_PROXY, "SOCKS4 connection to host rejected");
  identd.proxyerror = CURLPX_IDENTD;
  Trouble identddiffer =
      connecting(CURLE_PROXY,
                 "SOCKS4 request rejected: the client program and identd report different "
                 "user-ids");
  identddiffer.proxyerror = CURLPX_IDENTD_DIFFER;
  Trouble socksrefused = connecting(CURLE_PROXY, "connection refused");
  socksrefused.proxyerror = CURLPX_REPLY_CONNECTION_REFUSED;
  Scene withca = direct();
  withca.cabundle = "/home/me/ca.pem";
  Scene shortstall = direct();
  shortstall.stall = std::chrono::seconds(2);
  shortstall.connectlimit = std::chrono::seconds(2);
  Scene throughhttp = throughsocks("http://127.0.0.1:3128");
  throughhttp.connectlimit = std::chrono::seconds(2);
  Scene slowsocks = throughsocks("socks5h://127.0.0.1:1080");
  slowsocks.connectlimit = std::chrono::seconds(2);
  const Scene withlogin = throughsocks("socks5h://me:Secret@127.0.0.1:1080");
  const Scene nologin = throughsocks("socks5h://127.0.0.1:1080");

  struct Row {
    const char* name;
    Trouble trouble;
    Scene scene;
    std::vector<const char*> says;     // parts of the message, in order
    std::vector<const char*> saysnot;  // what would mislead
  } rows[] = {
      {"no such name",
       connecting(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host"),
       direct(),
       {"request to books.example.com:8443 failed: this computer cannot find the host name "
        "books.example.com (Could not resolve host): check that SEARCHHOST is spelt as the "
        "browser's address bar shows it, and that this computer is online"},
       {}},
      {"refused",
       refused,
       direct(),
       {"nothing at books.example.com:8443 accepts connections (Failed to connect): check the "
        "port in SEARCHHOST"},
       {}},
      {"unreachable",
       unreachable,
       direct(),
       {"the network cannot reach books.example.com:8443 (Failed to connect)"},
       {}},
      {"the system's own connect time-out",
       connecttimedout,
       direct(),
       {"failed: no connection could be made before the system stopped waiting for an answer "
        "(Failed to connect): a firewall"},
       {}},
      {"a connection that fails otherwise: libcurl's words",
       connectother,
       direct(),
       {"failed: Failed to connect"},
       {"accepts", "network"}},
      {"connect limit",
       connecting(CURLE_OPERATION_TIMEDOUT, "Connection timed out"),
       direct(),
       {"no connection could be made within 30 s (Connection timed out): a firewall"},
       {}},
      {"the connect limit, shortened with the stall time",
       nottaken,
       shortstall,
       {"failed: no connection could be made within 2 s (Connection timed out"},
       {}},
      {"an HTTP proxy takes the connection and never answers CONNECT",
       silent,
       throughhttp,
       {"the proxy 127.0.0.1:3128 from https_proxy did not open the way to "
        "books.example.com:8443 within 2 s: check that the proxy works, or unset "
        "https_proxy"},
       {"failed"}},
      {"a SOCKS proxy takes the connection and never answers",
       silent,
       slowsocks,
       {"the proxy 127.0.0.1:1080 from https_proxy took the connection, but no connection to "
        "books.example.com:8443 was made through it within 2 s"},
       {"did not open the way"}},
      {"the proxy's name cannot be found",
       connecting(CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: proxy.example"),
       throughsocks("http://proxy.example:3128"),
       {"the proxy proxy.example:3128 from https_proxy cannot be found (Could not resolve proxy: "
        "proxy.example): check the host name in https_proxy, or unset https_proxy to connect "
        "directly"},
       {}},
      {"a proxy that never takes the connection is no silent proxy",
       nottaken,
       throughhttp,
       {"the proxy 127.0.0.1:3128 from https_proxy failed before the request went out"},
       {"open the way", "took the connection"}},
      {"the stall time runs out after sending",
       stalledwaiting,
       shortstall,
       {"failed: no answer came for 2 s"},
       {}},
      {"a time-out after the answer began is no connect limit",
       timedoutlater,
       direct(),
       {"failed: Timeout"},
       {"connection could"}},
      {"no TLS in common, OpenSSL",
       oldtls,
       direct(),
       {"no TLS version or cipher in common (error:0A000102:SSL routines::unsupported "
        "protocol): update this system's TLS library"},
       {}},
      {"no TLS in common, Schannel",
       oldschannel,
       direct(),
       {"no TLS version or cipher in common", "Windows 7"},
       {}},
      {"no TLS in common, Windows' Schannel",
       oldwindows,
       direct(),
       {"no TLS version or cipher in common", "Windows 7"},
       {}},
      {"another TLS failure: libcurl's words",
       othertls,
       direct(),
       {"failed: SSL connect error"},
       {"in common"}},
      {"expired",
       expired,
       withca,
       {"has expired or is not valid yet (certificate has expired): check this computer's "
        "date and time first"},
       {"CURL_CA_BUNDLE"}},
      {"not valid yet", notyet, direct(), {"check this computer's date and time"}, {}},
      {"expired, Schannel",
       expiredschannel,
       withca,
       {"check this computer's date and time"},
       {"CURL_CA_BUNDLE"}},
      {"expired, Windows' Schannel",
       expiredwindows,
       [] {
         Scene scene = direct();
         scene.systemca = false;
         return scene;
       }(),
       {"has expired or is not valid yet (schannel: next InitializeSecurityContext failed: "
        "SEC_E_CERT_EXPIRED",
        "check this computer's date and time"},
       {"certificate store"}},
      {"another name, with the certificate's names",
       othername,
       withca,
       {"the library's certificate is for localhost, 127.0.0.1, not for books.example.com",
        "set SEARCHHOST to the name that the browser's address bar shows",
        "open a web page in the browser and log in to the network"},
       {"CURL_CA_BUNDLE"}},
      {"another name, no names given",
       nonames,
       withca,
       {"the library's certificate is for another name than books.example.com"},
       {"CURL_CA_BUNDLE"}},
      {"another name, OpenSSL's verdict",
       mismatch,
       withca,
       {"is for another name than books.example.com"},
       {"CURL_CA_BUNDLE"}},
      {"another name, the chain accepted",
       chainfine,
       withca,
       {"is for another name than books.example.com"},
       {"CURL_CA_BUNDLE"}},
      {"another name, Schannel",
       othernameschannel,
       withca,
       {"is for another name than books.example.com"},
       {"CURL_CA_BUNDLE"}},
      {"another name, Windows' Schannel",
       principalschannel,
       withca,
       {"is for another name than books.example.com"},
       {"CURL_CA_BUNDLE"}},
      {"an authority not in the CA file",
       authority,
       withca,
       {"failed: CURL_CA_BUNDLE \"/home/me/ca.pem\" does not hold the authority that signed the "
        "library's certificate (unable to get local issuer): set it"},
       {}},
      {"an authority the system does not trust",
       authority,
       direct(),
       {"failed: the library's certificate cannot be checked (unable to get local issuer): ",
        "set CURL_CA_BUNDLE to a PEM file that holds that authority's certificate"},
       {}},
      {"an authority Windows does not trust",
       authorityschannel,
       [] {
         Scene scene = direct();
         scene.systemca = false;
         return scene;
       }(),
       {"failed: the library's certificate cannot be checked (", "Windows certificate store"},
       {}},
      {"SOCKS: a wrong password",
       rejected,
       withlogin,
       {"the proxy 127.0.0.1:1080 from https_proxy did not accept the user name and password "
        "in its URL (User was rejected by the SOCKS5 server (1 1).): check them"},
       {"Secret", "could not connect"}},
      {"SOCKS: no login given",
       noauth,
       nologin,
       {"the proxy 127.0.0.1:1080 from https_proxy asks for a user name and password (No "
        "authentication method was acceptable.): set https_proxy to "
        "socks5h://USER:PASSWORD@127.0.0.1:1080"},
       {"could not connect"}},
      {"SOCKS4: no user name for the identity check",
       identd,
       throughsocks("socks4://127.0.0.1:1080"),
       {"the proxy 127.0.0.1:1080 from https_proxy asks for a user name and password"},
       {"could not connect"}},
      {"SOCKS4: the user name is not the one the identity check gives",
       identddiffer,
       throughsocks("socks4://me@127.0.0.1:1080"),
       {"the proxy 127.0.0.1:1080 from https_proxy did not accept the user name and password "
        "in its URL"},
       {"could not connect"}},
      {"SOCKS: the proxy could not connect",
       socksrefused,
       nologin,
       {"could not connect to books.example.com:8443 (connection refused)"},
       {"password"}},
  };
  for (const Row& row : rows) {
    const std::string message = troublemessage(row.trouble, row.scene);
    size_t at = 0;
    for (const char* part : row.says) {
      const size_t found = message.find(part, at);
      EXPECT_NE(found, std::string::npos) << row.name << ": " << message << "\nlacks: " << part;
      if (found != std::string::npos) at = found;
    }
    for (const char* part : row.saysnot) {
      EXPECT_EQ(message.find(part), std::string::npos) << row.name << ": " << message;
    }
  }
}

TEST(CertificateNames, AlternativeNamesElseTheCommonName) {
  struct Row {
    std::vector<std::string> lines;
    std::vector<std::string> names;
  } rows[] = {
      {{"Subject:CN = localhost",
        "X509v3 Subject Alternative Name:DNS:localhost, IP Address:127.0.0.1, IP "
        "Address:0:0:0:0:0:0:0:1"},
       {"localhost", "127.0.0.1", "0:0:0:0:0:0:0:1"}},
      {{"Subject:C = CN, O = Library, CN = books.example.com"}, {"books.example.com"}},
      {{"Subject:CN=portal.example.net"}, {"portal.example.net"}},
      {{"Cert:-----BEGIN CERTIFICATE-----"}, {}},
      {{}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(certificatenames(row.lines), row.names);
}

}  // namespace
}  // namespace ebooklist
