// The body of an answer from the search service: gathered as it comes into a
// buffer that never grows past a size limit, freed of its content codings
// (gzip, deflate, br) within the same limit, and the Content-Encoding read
// from the answer's header lines.
//
// The codings are undone here rather than by libcurl, which is told to hand
// the body over as it came: here a coded body cut short, whose stream never
// reaches its end, fails the request rather than list part of a page as the
// whole of it, and the decoded size is held to the same limit as the body
// that came.
//
// Protocol text (header names, coding names) is compared in ASCII only, so
// that the locale cannot change what matches: in a Turkish locale, tolower
// turns "I" into a dotless i, and "GZIP" would no longer be gzip.

#ifndef EBOOKLIST_BODY_H_
#define EBOOKLIST_BODY_H_

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ebooklist {

// No result page comes near this size (a pathological page of 10 MB is a
// sixth of it): a body that would grow past it, as it comes or once decoded,
// fails the request instead of filling the memory.
inline constexpr size_t kMaxBody = size_t{64} << 20;

// `bytes` for a message: in MiB or GiB when it is a whole number of them.
std::string bytestext(size_t bytes);

// A growing byte buffer that never holds, nor allocates room for, more than
// its limit. It grows by doubling up to the limit, with realloc: glibc's
// moves a large block by remapping its pages rather than copying them, so
// that the peak memory stays near the size of the body. Windows' C library
// copies, so there a step briefly holds the old block and the new, at most
// half the limit and the limit (96 MiB).
class Body {
 public:
  Body() : Body(kMaxBody) {}
  explicit Body(size_t limit) : limit_(limit) {}
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;

  // Appends `data`. Returns false, appending nothing, when the body would grow
  // past its limit. Throws std::bad_alloc when the memory runs out.
  [[nodiscard]] bool append(std::string_view data);

  // Makes room for `size` bytes in one step, for a body whose length is known
  // beforehand. Returns false, changing nothing, when `size` is past the limit.
  [[nodiscard]] bool reserve(size_t size);

  // Empties the body and gives its memory back.
  void clear();

  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  size_t limit() const { return limit_; }

 private:
  struct Free {
    void operator()(char* data) const { std::free(data); }
  };
  void grow(size_t capacity);

  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_;
};

// Reads one header line of an answer as it comes: a status line starts a new
// answer and empties `codings`, whose headers replace those of any interim
// one; a Content-Encoding line (the name in any letter case) adds its value
// to `codings`, joined with a comma.
void readcoding(std::string_view line, std::string& codings);

// Undoes in place the content codings listed in `codings` (a Content-Encoding
// value: gzip, deflate, br or identity in any letter case, in the order they
// were applied). Returns what is wrong when the body is not in those codings,
// ends early, is followed by other data or would decode to more than the
// body's limit.
std::optional<std::string> decodebody(std::string_view codings, Body& body);

}  // namespace ebooklist

#endif  // EBOOKLIST_BODY_H_
