// The conversions between UTF-8 and the platform's own text encodings, its
// line ending, and the few steps that platform-posix.cc and platform-win32.cc
// build on them alike: what the two do behind platform.h. For the two of them
// and their tests only; the rest of the program hands UTF-8 lines to
// platform.h and gets them back.

#ifndef EBOOKLIST_PLATFORM_TEXT_H_
#define EBOOKLIST_PLATFORM_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform.h"

namespace ebooklist {

// The name of the encoding of the listing file and of redirected console
// text: the locale's character set on POSIX (the C locale's ASCII counted as
// UTF-8), the ANSI code page on Windows ("GBK" for 936, "GB18030" for 54936,
// "UTF-8" for 65001, "CP1252" and so on).
std::string localcodeset();

// Converts UTF-8 text to the encoding named `codeset`, writing one "?" for
// each character that the encoding cannot hold, never a look-alike, and
// adding the number of such characters to `lost` when given. Nothing when
// the encoding is not one the system can convert to.
std::optional<std::string> encodetext(const std::string& codeset, std::string_view utf8,
                                      std::uint64_t* lost = nullptr);

// Converts text in the encoding `codeset` to UTF-8; nothing when `bytes` is
// not valid text in it.
std::optional<std::string> decodetext(const std::string& codeset, std::string_view bytes);

// The platform's line ending in text files: "\n", or "\r\n" on Windows.
std::string_view lineend();

// UTF-8 text in localcodeset(), or as it is where the system cannot convert
// to that.
inline std::string localtext(std::string_view utf8, std::uint64_t* lost = nullptr) {
  return encodetext(localcodeset(), utf8, lost).value_or(std::string(utf8));
}

// A line of UTF-8 text as it goes into a text file: in localcodeset(), with
// the line ending; the characters written as "?" are added to `lost`.
inline std::string fileline(std::string_view utf8, std::uint64_t* lost = nullptr) {
  return localtext(utf8, lost) + std::string(lineend());
}

// True when text can be converted to localcodeset().
inline bool convertible() { return encodetext(localcodeset(), "").has_value(); }

// True when the encoding `codeset` holds Simplified Chinese, so that a
// Chinese message written in it comes out whole, not as "?".
inline bool holdschinese(const std::string& codeset) {
  constexpr std::string_view kProbe = "简体中文：请求失败";
  const std::optional<std::string> bytes = encodetext(codeset, kProbe);
  return bytes && decodetext(codeset, *bytes) == kProbe;
}

// What a read or a write that failed for `reason` comes to: cut short by
// Ctrl-C when it has been pressed, else failed.
inline Outcome failed(std::string reason) {
  if (interrupted()) return Outcome{Outcome::kInterrupted, {}};
  return Outcome{Outcome::kFailed, std::move(reason)};
}

// The line of `bytes`, read in the encoding `codeset` up to its line feed or
// the end of input: one "\r" at its end dropped, then made UTF-8.
inline Line textline(std::string bytes, const std::string& codeset) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.empty()) return Line{};
  std::optional<std::string> text = decodetext(codeset, bytes);
  if (!text) return Line{Line::kNotText, std::move(bytes), codeset, {}};
  return Line{Line::kLine, std::move(*text), {}, {}};
}

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_TEXT_H_
