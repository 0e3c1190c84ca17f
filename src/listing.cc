#include "listing.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure.h"

namespace ebooklist {

namespace {

constexpr char kFileName[] = "ebook.bat";

bool isutf8(const std::string& codeset) {
  return codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8";
}

// The length of the UTF-8 sequence that starts with `lead`.
size_t sequencelength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

}  // namespace

std::string localcodeset() {
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "ANSI_X3.4-1968" || codeset.empty()) return "UTF-8";
  return codeset;
}

Encoder::Encoder(const std::string& codeset)
    : cd_(isutf8(codeset) ? reinterpret_cast<iconv_t>(-1) : iconv_open(codeset.c_str(), "UTF-8")) {
  if (!isutf8(codeset) && cd_ == reinterpret_cast<iconv_t>(-1)) {
    throw Failure{
        kUsage, "the locale's character set " + codeset + " is not one this system can convert to"};
  }
}

Encoder::~Encoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

std::string Encoder::operator()(std::string_view utf8) const {
  if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(utf8.data());
  size_t inleft = utf8.size();
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  while (inleft > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    size_t rc = iconv(cd_, &in, &inleft, &put, &room);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the set cannot represent (EILSEQ), or a cut-off sequence
    // (EINVAL), which valid UTF-8 input never has: write "?" and skip it.
    size_t skip = std::min(sequencelength(static_cast<unsigned char>(*in)), inleft);
    out += '?';
    in += skip;
    inleft -= skip;
  }
  char* put = buffer;
  size_t room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &put, &room);  // end in the initial shift state
  out.append(buffer, static_cast<size_t>(put - buffer));
  return out;
}

int writebytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write blocked on a stopped terminal gives way to Ctrl-C.
      if (errno == EINTR && !interrupted()) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

void writeall(int fd, std::string_view bytes, const std::string& what) {
  if (int error = writebytes(fd, bytes)) {
    checkinterrupt();
    throw Failure{kLocalOutput, "cannot write to " + what + ": " + std::strerror(error)};
  }
}

std::string filepageline(std::int64_t pagei) { return "第" + std::to_string(pagei) + "页......"; }

std::string filebookline(const Book& book) {
  return book.bookid + "   《" + book.bookname + "》.pdf";
}

FileListing::FileListing() : encode_(localcodeset()) {}

FileListing::~FileListing() {
  if (fd_ >= 0) close(fd_);
}

void FileListing::beginlisting() {
  fd_ = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    throw Failure{kLocalOutput, std::string("cannot create the listing file ") + kFileName + ": " +
                                    std::strerror(errno)};
  }
}

void FileListing::listpage(std::int64_t pagei) { writeline(filepageline(pagei)); }

void FileListing::listbook(const Book& book) { writeline(filebookline(book)); }

void FileListing::endlisting() {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    throw Failure{kLocalOutput, std::string("cannot write to the listing file ") + kFileName +
                                    ": " + std::strerror(errno)};
  }
}

void FileListing::writeline(const std::string& utf8) {
  // One write per line, unbuffered: a run stopped at any point, even by
  // SIGKILL, leaves every line listed so far in the file, each one whole.
  std::string line = encode_(utf8);
  line += kLineEnd;
  if (int error = writebytes(fd_, line)) {
    // A disk that filled up part way through the line: take the part back
    // out, so that the file still ends with the last whole line.
    [[maybe_unused]] int ignored = ftruncate(fd_, size_);
    checkinterrupt();
    throw Failure{kLocalOutput, std::string("cannot write to the listing file ") + kFileName +
                                    ": " + std::strerror(error)};
  }
  size_ += static_cast<off_t>(line.size());
}

}  // namespace ebooklist
