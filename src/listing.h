// Listing output: the receiver of the four listing events, the text encoding
// of the console and of the listing file, and the listing file "ebook.bat".

#ifndef EBOOKLIST_LISTING_H_
#define EBOOKLIST_LISTING_H_

#include <iconv.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// The character set of the locale's text, with the C/POSIX locale's ASCII
// counted as UTF-8, as modern tools treat it.
std::string localcodeset();

// The line ending of text files: a line feed here, CR LF on Windows.
inline constexpr std::string_view kLineEnd = "\n";

// Converts UTF-8 text to `codeset`, writing "?" for each character that the
// set cannot represent.
class Encoder {
 public:
  explicit Encoder(const std::string& codeset);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  std::string operator()(std::string_view utf8) const;

 private:
  iconv_t cd_;  // (iconv_t)-1 when `codeset` is UTF-8: nothing to convert
};

// Writes all of `bytes` to `fd`. Returns 0, or the errno of the write that
// failed: EINTR when Ctrl-C stopped a write blocked on a stopped terminal.
int writebytes(int fd, std::string_view bytes);

// Writes all of `bytes` to `fd`, or throws a local output Failure that says
// it could not write to `what`.
void writeall(int fd, std::string_view bytes, const std::string& what);

// The page line and the book line of the listing file.
std::string filepageline(std::int64_t pagei);
std::string filebookline(const Book& book);

// The listing file "ebook.bat" in the working directory, in the locale's
// encoding. Every line reaches the file as soon as it is listed, so a run
// that stops for any reason leaves all the lines listed before it, each one
// whole.
class FileListing : public Receiver {
 public:
  FileListing();
  ~FileListing() override;

  void beginlisting() override;
  void listpage(std::int64_t pagei) override;
  void listbook(const Book& book) override;
  void endlisting() override;

 private:
  void writeline(const std::string& utf8);

  Encoder encode_;
  int fd_ = -1;
  off_t size_ = 0;  // the bytes of the whole lines written so far
};

}  // namespace ebooklist

#endif  // EBOOKLIST_LISTING_H_
