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

// The conversions between UTF-8 and one text encoding, made once and used
// for every line after: a pair of iconv descriptors on POSIX, a code page on
// Windows. Each conversion starts from the encoding's initial state and ends
// in it, so one Encoding serves the console and the file in turn; it is not
// for two threads at once. The name is the one it was made from, for
// messages.
class Encoding {
 public:
  // The encoding `codeset`, in localcodeset()'s names. When the system
  // cannot convert to it (or from it), encode() (or decode()) gives nothing.
  explicit Encoding(std::string codeset);
  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  const std::string& name() const { return name_; }

  // True when UTF-8 text can be converted to the encoding.
  bool canencode() const { return to_ != kNone; }

  // Converts UTF-8 text to the encoding, writing one "?" for each character
  // that the encoding cannot hold, never a look-alike, and adding the number
  // of such characters to `lost` when given.
  std::optional<std::string> encode(std::string_view utf8, std::uint64_t* lost = nullptr);

  // Converts text in the encoding to UTF-8; nothing when `bytes` is not
  // valid text in it.
  std::optional<std::string> decode(std::string_view bytes);

 private:
  static constexpr std::intptr_t kNone = -1;  // the system has no such conversion
  static constexpr std::intptr_t kSame = 0;   // UTF-8 itself: nothing to convert

  std::string name_;
  // The conversion from UTF-8 and the one to it: iconv descriptors on POSIX,
  // the code page on Windows; or kNone, or kSame.
  std::intptr_t to_ = kNone;
  std::intptr_t from_ = kNone;
};

// The encoding of localcodeset(), made on first use, which startprocess()
// makes once it has set the locale: the listing file's and that of
// redirected console text, for the whole run.
inline Encoding& localencoding() {
  static Encoding encoding(localcodeset());
  return encoding;
}

// Converts UTF-8 text to the encoding named `codeset`, as Encoding::encode()
// does; nothing when the encoding is not one the system can convert to.
inline std::optional<std::string> encodetext(const std::string& codeset, std::string_view utf8,
                                             std::uint64_t* lost = nullptr) {
  return Encoding(codeset).encode(utf8, lost);
}

// Converts text in the encoding `codeset` to UTF-8; nothing when `bytes` is
// not valid text in it.
inline std::optional<std::string> decodetext(const std::string& codeset, std::string_view bytes) {
  return Encoding(codeset).decode(bytes);
}

// The platform's line ending in text files: "\n", or "\r\n" on Windows.
std::string_view lineend();

// UTF-8 text in localencoding(), or as it is where the system cannot
// convert to that.
inline std::string localtext(std::string_view utf8) {
  return localencoding().encode(utf8).value_or(std::string(utf8));
}

// A line of UTF-8 text as it goes into a text file: in `encoding` (as it is
// where the system cannot convert to that), with the line ending; the
// characters written as "?" are added to `lost`.
inline std::string fileline(Encoding& encoding, std::string_view utf8, std::uint64_t* lost) {
  return encoding.encode(utf8, lost).value_or(std::string(utf8)) + std::string(lineend());
}

// True when `encoding` holds Simplified Chinese, so that a Chinese message
// written in it comes out whole, not as "?".
inline bool holdschinese(Encoding& encoding) {
  constexpr std::string_view kProbe = "简体中文：请求失败";
  const std::optional<std::string> bytes = encoding.encode(kProbe);
  return bytes && encoding.decode(*bytes) == kProbe;
}

// How long after a line more of a paste may still arrive, in milliseconds
// (waitinginput()): far shorter than anyone takes to type the next answer.
constexpr int kPasteMilliseconds = 100;

// The encoding of the listing file: localencoding(), unless that lacks the
// listing's own characters (第 页 《 》), which would leave no line of it
// readable; then UTF-8. An encoding the system cannot convert to at all
// stays, for LineFile to report.
inline Encoding& fileencoding() {
  static Encoding utf8("UTF-8");
  Encoding& local = localencoding();
  std::uint64_t lost = 0;
  if (!local.canencode() || (local.encode("第页《》", &lost) && lost == 0)) return local;
  return utf8;
}

// What a read or a write that failed with the system's error `code`, for
// `reason`, comes to: cut short by Ctrl-C when it has been pressed, else
// failed.
inline Outcome failed(std::string reason, long code) {
  if (interrupted()) return Outcome{Outcome::kInterrupted, {}};
  return Outcome{Outcome::kFailed, std::move(reason), code};
}

// The line of `bytes`, read in `encoding` up to its line feed or the end of
// input: one "\r" at its end dropped, then made UTF-8.
inline Line textline(std::string bytes, Encoding& encoding) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.empty()) return Line{};
  std::optional<std::string> text = encoding.decode(bytes);
  if (!text) return Line{Line::kNotText, std::move(bytes), encoding.name(), {}};
  return Line{Line::kLine, std::move(*text), {}, {}};
}

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_TEXT_H_
