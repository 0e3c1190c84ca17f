// Listing output: the receiver of the four listing events, and the listing
// file "ebook.bat".

#ifndef EBOOKLIST_LISTING_H_
#define EBOOKLIST_LISTING_H_

#include <cstdint>
#include <string>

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

// The page line and the book line of the listing file.
std::string filepageline(std::int64_t pagei);
std::string filebookline(const Book& book);

// The listing file "ebook.bat" in the working directory, in the platform's
// text encoding and with its line ending. Every line reaches the file as soon
// as it is listed, so a run that stops for any reason leaves all the lines
// listed before it, each one whole.
class FileListing : public Receiver {
 public:
  FileListing();
  ~FileListing() override;
  FileListing(const FileListing&) = delete;
  FileListing& operator=(const FileListing&) = delete;

  void beginlisting() override;
  void listpage(std::int64_t pagei) override;
  void listbook(const Book& book) override;
  void endlisting() override;

 private:
  void writetext(const std::string& utf8);

  std::string codeset_;
  LineFile file_;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_LISTING_H_
