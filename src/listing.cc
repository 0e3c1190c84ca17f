#include "listing.h"

#include <optional>

#include "failure.h"
#include "text.h"

namespace ebooklist {

namespace {

constexpr char kFileName[] = "ebook.bat";

[[noreturn]] void cannot(const char* what, const std::string& why) {
  throw Failure{kLocalOutput,
                std::string("cannot ") + what + " the listing file " + kFileName + ": " + why};
}

}  // namespace

void say(std::string_view utf8) {
  if (std::optional<std::string> why = writeconsole(utf8)) {
    checkinterrupt();
    throw Failure{kLocalOutput, "cannot write to the console: " + *why};
  }
}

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

FileListing::FileListing() : codeset_(localcodeset()) {
  encodetext(codeset_, "");  // fails now, before the run, on an encoding it cannot write
}

FileListing::~FileListing() {
  if (file_.handle != -1) closelinefile(file_);
}

void FileListing::beginlisting() {
  if (std::optional<std::string> why = createlinefile(kFileName, file_)) cannot("create", *why);
}

void FileListing::listpage(std::int64_t pagei) { writetext(filepageline(pagei)); }

void FileListing::listbook(const Book& book) { writetext(filebookline(book)); }

void FileListing::endlisting() {
  if (std::optional<std::string> why = closelinefile(file_)) cannot("write to", *why);
}

void FileListing::writetext(const std::string& utf8) {
  // One write per line, unbuffered: a run stopped at any point, even by
  // SIGKILL, leaves every line listed so far in the file, each one whole.
  std::string line = encodetext(codeset_, utf8);
  line += lineend();
  if (std::optional<std::string> why = writeline(file_, line)) {
    checkinterrupt();
    cannot("write to", *why);
  }
}

}  // namespace ebooklist
