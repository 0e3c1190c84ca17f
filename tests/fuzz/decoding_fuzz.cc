// Fuzzes the decoding of a response body (any bytes to UTF-8, with U+FFFD for
// each ill-formed stretch), and the two places its text goes next: the
// terminal, with controls made visible, and a non-UTF-8 listing file.
//
// The decoder is held against a reference built from the encoder alone: at
// each position the longest stretch that begins some well-formed sequence is
// either a whole sequence, kept, or an ill-formed one, replaced by a single
// U+FFFD (the practice Unicode recommends, which Python and browsers follow).

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fuzzcheck.h"
#include "platform-text.h"
#include "text.h"

namespace {

using fuzzcheck::check;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Every proper prefix (one to three bytes) of the encoding of some scalar
// value.
const std::unordered_set<std::string>& prefixes() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> out;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string bytes = fuzzcheck::encode(cp);
      for (size_t k = 1; k < bytes.size(); ++k) out.insert(bytes.substr(0, k));
    }
    return out;
  }();
  return set;
}

bool wholesequence(std::string_view bytes) {
  size_t i = 0;
  return fuzzcheck::next(bytes, i) && i == bytes.size();
}

std::string referencedecode(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t prefix = 0;
    while (prefix < 3 && i + prefix < bytes.size() &&
           prefixes().count(std::string(bytes.substr(i, prefix + 1))) != 0) {
      ++prefix;
    }
    if (i + prefix < bytes.size() && wholesequence(bytes.substr(i, prefix + 1))) {
      out += bytes.substr(i, prefix + 1);
      i += prefix + 1;
    } else {
      out += kReplacement;
      i += prefix == 0 ? 1 : prefix;
    }
  }
  return out;
}

// What a listing file in `codeset` should hold for `utf8`: each character
// converted on its own, or "?" when the set has no place for it.
std::string referenceencode(iconv_t cd, std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    fuzzcheck::next(utf8, i);
    std::string one(utf8.substr(start, i - start));
    char buffer[16];
    char* in = one.data();
    size_t inleft = one.size();
    char* put = buffer;
    size_t room = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inleft, &put, &room) == static_cast<size_t>(-1)) {
      out += '?';
    } else {
      out.append(buffer, static_cast<size_t>(put - buffer));
    }
  }
  return out;
}

// Neither C0 controls but TAB, nor DEL, nor the C1 controls U+0080-U+009F.
bool terminalsafe(std::string_view utf8) {
  for (char32_t cp : fuzzcheck::codepoints(utf8)) {
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ebooklist::validutf8(bytes);

  check(fuzzcheck::validutf8(text), "validutf8 gave ill-formed UTF-8", text);
  if (fuzzcheck::validutf8(bytes)) {
    check(text == bytes, "validutf8 changed well-formed input", text);
  }
  check(ebooklist::validutf8(text) == text, "validutf8 is not idempotent", text);
  check(text == referencedecode(bytes),
        "validutf8 differs from one U+FFFD per maximal ill-formed subpart", text);

  const std::string shown = ebooklist::showcontrols(text);
  check(fuzzcheck::validutf8(shown), "showcontrols broke the UTF-8", shown);
  check(terminalsafe(shown), "showcontrols let a control character through", shown);
  if (terminalsafe(text)) check(shown == text, "showcontrols changed a plain text", shown);

  // The listing file under a Chinese locale: GBK lacks many characters and
  // needs "?" for them; GB18030 has them all.
  struct Target {
    const char* codeset;
    std::unique_ptr<void, int (*)(iconv_t)> single;
  };
  static Target targets[] = {
      {"GBK", {iconv_open("GBK", "UTF-8"), iconv_close}},
      {"GB18030", {iconv_open("GB18030", "UTF-8"), iconv_close}},
  };
  for (Target& target : targets) {
    const std::string encoded = ebooklist::encodetext(target.codeset, text).value();
    check(encoded == referenceencode(target.single.get(), text),
          "the listing encoder differs from converting each character on its own", encoded);
  }
  return 0;
}
