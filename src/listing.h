// Listing output: the receiver of the four listing events, and its two
// takers, the console listing on standard output and the listing file
// "ebook.bat".

#ifndef EBOOKLIST_LISTING_H_
#define EBOOKLIST_LISTING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"
#include "platform.h"
#include "results.h"

namespace ebooklist {

// Takes a run's listing: beginlisting once, then for each page of the plan
// listpage followed by one listbook per book of that page, then endlisting.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void beginlisting() = 0;
  virtual void listpage(std::int64_t pagei) = 0;
  virtual void listbook(const Book& book) = 0;
  virtual void endlisting() = 0;
};

// The console's page line and book line. On a terminal, control characters
// in the title are shown made visible so that a page cannot drive it.
std::string consolepageline(std::int64_t pagei);
std::string consolebookline(const Book& book, bool terminal);

// Prints the page lines and book lines on standard output, through
// `console`. A page's book lines, which all come at once, go out together
// when the next page line or the end of the listing comes, or when the run
// ends early.
class ConsoleListing : public Receiver {
 public:
  explicit ConsoleListing(const Console& console);
  ~ConsoleListing() override;
  ConsoleListing(const ConsoleListing&) = delete;
  ConsoleListing& operator=(const ConsoleListing&) = delete;

  void beginlisting() override {}
  void listpage(std::int64_t pagei) override;
  void listbook(const Book& book) override;
  void endlisting() override;

 private:
  void flush();

  const Console& console_;
  std::string pending_;  // book lines not written yet
};

// The page line and the book line of the listing file.
std::string filepageline(std::int64_t pagei);
std::string filebookline(const Book& book);

// The listing file's name, in the working directory.
inline constexpr char kListingFile[] = "ebook.bat";

// The listing file kListingFile in the working directory, in the platform's
// text encoding and with its line ending. Every line reaches the file as soon
// as it is listed, so a run that stops for any reason leaves all the lines
// listed before it, each one whole.
class FileListing : public Receiver {
 public:
  FileListing();
  FileListing(const FileListing&) = delete;
  FileListing& operator=(const FileListing&) = delete;

  void beginlisting() override;
  void listpage(std::int64_t pagei) override;
  void listbook(const Book& book) override;
  void endlisting() override;

  // How many characters of the lines became "?" because the file's encoding
  // cannot hold them.
  std::uint64_t lost() const { return file_.lost(); }

  // True when the file is written in UTF-8, since the system's encoding
  // lacks the listing's own characters (LineFile::inutf8()).
  bool inutf8() const { return file_.inutf8(); }

  // The encoding of the file as the system's settings name it ("the
  // locale's character set KOI8-R", "the code page CP1252"), and how a user
  // makes it one that holds every character, for a message.
  static std::string encoding();
  static std::string encodingcure();

 private:
  LineFile file_;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_LISTING_H_
