#include "listing.h"

#include <initializer_list>
#include <optional>

#include "failure.h"
#include "messages.h"
#include "text.h"

namespace ebooklist {

namespace {

constexpr const char* kCannotCreate = msgkey("cannot create the listing file {file}: {reason}");
constexpr const char* kCannotWrite = msgkey("cannot write to the listing file {file}: {reason}");

// Why `outcome` failed, for a message: the system's reason, after the fact
// that the file is read-only when it is.
std::string reasonof(const Outcome& outcome) {
  const std::string reason = systemreason(outcome.reason, outcome.code);
  if (outcome.kind != Outcome::kReadOnly) return reason;
  return msg("the file is read-only ({reason})", {{"reason", reason}});
}

// Throws the Failure of a local write's `outcome`, if any: the interrupt, or
// the message `cannot` with the file's name and the system's reason.
void check(const Outcome& outcome, const char* cannot) {
  if (outcome.kind == Outcome::kInterrupted) throw interruption();
  if (outcome.kind == Outcome::kFailed || outcome.kind == Outcome::kReadOnly) {
    throw Failure{kLocalOutput,
                  msg(cannot, {{"file", kListingFile}, {"reason", reasonof(outcome)}})};
  }
}

}  // namespace

std::string consolepageline(std::int64_t pagei) {
  return "第 " + std::to_string(pagei) + " 页......";
}

std::string consolebookline(const Book& book, bool terminal) {
  return book.bookid + "《" + (terminal ? showcontrols(book.bookname) : book.bookname) + "》.pdf";
}

ConsoleListing::ConsoleListing(const Console& console) : console_(console) {}

ConsoleListing::~ConsoleListing() {
  // A run that ends early still shows every line listed before; the failure
  // that ends it is already on its way, so a failed write adds nothing.
  if (!pending_.empty()) console_.sayanyway(pending_);
}

void ConsoleListing::listpage(std::int64_t pagei) {
  flush();
  console_.say(consolepageline(pagei) + "\n");
}

void ConsoleListing::listbook(const Book& book) {
  pending_ += consolebookline(book, console_.output());
  pending_ += '\n';
}

void ConsoleListing::endlisting() { flush(); }

void ConsoleListing::flush() {
  std::string lines;
  lines.swap(pending_);
  if (!lines.empty()) console_.say(lines);
}

std::string filepageline(std::int64_t pagei) { return "第" + std::to_string(pagei) + "页......"; }

std::string filebookline(const Book& book) {
  return book.bookid + "   《" + book.bookname + "》.pdf";
}

FileListing::FileListing() {
  // Fails now, before the run, on an encoding it cannot write.
  const TextEncoding encoding = systemencoding();
  if (encoding.convertible) return;
  const std::initializer_list<Value> codeset = {{"codeset", encoding.name}};
  throw Failure{
      kUsage, encoding.source == TextEncoding::kLocale
                  ? msg("the locale's character set {codeset} is not one this system "
                        "can convert to",
                        codeset)
                  : msg("the code page {codeset} is not one this system can convert to", codeset)};
}

std::string FileListing::encoding() {
  const TextEncoding encoding = systemencoding();
  const std::initializer_list<Value> codeset = {{"codeset", encoding.name}};
  return encoding.source == TextEncoding::kLocale
             ? msg("the locale's character set {codeset}", codeset)
             : msg("the code page {codeset}", codeset);
}

std::string FileListing::encodingcure() {
  if (systemencoding().source == TextEncoding::kLocale) {
    return msg(
        "run the program in a UTF-8 locale, for example after export LC_ALL=C.UTF-8 (locale -a "
        "lists the installed ones)");
  }
  return msg(
      "set Windows' language for non-Unicode programs to Chinese (Control Panel, Region, "
      "Administrative)");
}

void FileListing::beginlisting() {
  const Outcome outcome = file_.create(kListingFile);
  if (outcome.kind == Outcome::kFailed || outcome.kind == Outcome::kReadOnly) {
    // Where it was meant to go, which a program started by a double-click or
    // from a shell opened as administrator (system32) may not make plain.
    const std::string folder = showcontrols(workingfolder());
    const std::string reason = reasonof(outcome);
    const std::string what =
        folder.empty() ? msg(kCannotCreate, {{"file", kListingFile}, {"reason", reason}})
                       : msg("cannot create the listing file {file} in {folder}: {reason}",
                             {{"file", kListingFile}, {"folder", folder}, {"reason", reason}});
    throw Failure{kLocalOutput,
                  msg("{text}; run the program from a folder you can write to", {{"text", what}})};
  }
  check(outcome, kCannotCreate);
}

// One write per line, unbuffered: a run stopped at any point, even by
// SIGKILL, leaves every line listed so far in the file, each one whole.
void FileListing::listpage(std::int64_t pagei) {
  check(file_.write(filepageline(pagei)), kCannotWrite);
}

void FileListing::listbook(const Book& book) {
  check(file_.write(filebookline(book)), kCannotWrite);
}

void FileListing::endlisting() { check(file_.close(), kCannotWrite); }

}  // namespace ebooklist
