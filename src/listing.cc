#include "listing.h"

#include <optional>

#include "failure.h"
#include "messages.h"
#include "text.h"

namespace ebooklist {

namespace {

constexpr const char* kCannotCreate = msgkey("cannot create the listing file {file}: {reason}");
constexpr const char* kCannotWrite = msgkey("cannot write to the listing file {file}: {reason}");
constexpr const char* kCannotSay = msgkey("cannot write to the console: {reason}");

// Throws the Failure of a local write's `outcome`, if any: the interrupt, or
// the message `cannot` with the file's name and the system's reason.
void check(const Outcome& outcome, const char* cannot) {
  if (outcome.kind == Outcome::kInterrupted) throw interruption();
  if (outcome.kind == Outcome::kFailed) {
    throw Failure{kLocalOutput, msg(cannot, {{"file", kListingFile}, {"reason", outcome.reason}})};
  }
}

}  // namespace

void say(std::string_view utf8) { check(writeconsole(utf8), kCannotSay); }

std::string consolepageline(std::int64_t pagei) {
  return "第 " + std::to_string(pagei) + " 页......";
}

std::string consolebookline(const Book& book, bool terminal) {
  return book.bookid + "《" + (terminal ? showcontrols(book.bookname) : book.bookname) + "》.pdf";
}

ConsoleListing::ConsoleListing(bool terminal) : terminal_(terminal) {}

ConsoleListing::~ConsoleListing() {
  // A run that ends early still shows every line listed before; the failure
  // that ends it is already on its way, so a failed write adds nothing.
  if (!pending_.empty()) writeconsole(pending_);
}

void ConsoleListing::listpage(std::int64_t pagei) {
  flush();
  say(consolepageline(pagei) + "\n");
}

void ConsoleListing::listbook(const Book& book) {
  pending_ += consolebookline(book, terminal_);
  pending_ += '\n';
}

void ConsoleListing::endlisting() { flush(); }

void ConsoleListing::flush() {
  std::string lines;
  lines.swap(pending_);
  if (!lines.empty()) say(lines);
}

std::string filepageline(std::int64_t pagei) { return "第" + std::to_string(pagei) + "页......"; }

std::string filebookline(const Book& book) {
  return book.bookid + "   《" + book.bookname + "》.pdf";
}

FileListing::FileListing() {
  // Fails now, before the run, on an encoding it cannot write.
  if (std::optional<std::string> why = file_.unwritableencoding()) {
    throw Failure{kUsage, *why};
  }
}

void FileListing::beginlisting() {
  const Outcome outcome = file_.create(kListingFile);
  if (outcome.kind == Outcome::kFailed) {
    // Where it was meant to go, which a program started by a double-click or
    // from a shell opened as administrator (system32) may not make plain.
    const std::string folder = showcontrols(workingfolder());
    const std::string what =
        folder.empty()
            ? msg(kCannotCreate, {{"file", kListingFile}, {"reason", outcome.reason}})
            : msg("cannot create the listing file {file} in {folder}: {reason}",
                  {{"file", kListingFile}, {"folder", folder}, {"reason", outcome.reason}});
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
