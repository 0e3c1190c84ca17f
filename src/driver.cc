#include "driver.h"

#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "failure.h"
#include "search.h"

namespace ebooklist {

namespace {

constexpr const char* kBanner[] = {
    "                                                              ",
    "  ________      ____     ___      ___   ________    ___   ___ ",
    " |        |    /    \\    \\  \\    /  /  |        |  |   | /  / ",
    " |__    __|   /  __  \\    \\  \\  /  /   |   _____|  |   |/  /  ",
    "    |  |     |  /  \\  |    \\  \\/  /    |  |___     |      /   ",
    "    |  |     |  |  |  |     \\    /     |      |    |     /    ",
    "    |  |     |  |  |  |      \\  /      |   ___|    |     \\    ",
    "    |  |     |  |  |  |       \\/       |  |_____   |      \\   ",
    "    |  |     |  \\__/  |                |        |  |   |`\\  \\ ",
    "    |  |      \\      /                 |________|  |   | \\  \\ ",
    "    |__|       \\____/                              |___|  \\__\\",
    "   \\(  )/       \\(  )/       \\(  )/      \\(  )/     \\(  )/    ",
    "     ''           ''           ''          ''          ''     ",
    "                            '                                ",
};

constexpr char kKeywordPrompt[] = "输入搜索关键词,默认为python：    ";
constexpr char kStartPrompt[] = "输入起始页,默认为1：   ";
constexpr char kConsole[] = "the console";

bool isspacechar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Writes UTF-8 text to standard output in the console's encoding.
void say(const Encoder& encode, std::string_view utf8, std::string_view end = kLineEnd) {
  std::string bytes = encode(utf8);
  bytes += end;
  writeall(STDOUT_FILENO, bytes, kConsole);
}

// Reads one byte of standard input into `byte`. Waits for Ctrl-C at the
// same time, so that one pressed at any moment, even just before the wait,
// ends it. False at the end of input or on Ctrl-C.
bool readbyte(char& byte) {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {interruptfd(), POLLIN, 0}};
  while (!interrupted()) {
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0 || (waits[0].revents & POLLNVAL) != 0) return false;
    if (waits[0].revents == 0) continue;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
  return false;
}

// Asks `prompt` and reads one line of standard input without its line ending
// ("\n", or "\r\n"). A last line without a line feed still counts; end of
// input before any character is a usage Failure naming `what`.
std::string ask(const Encoder& encode, const char* prompt, const char* what) {
  checkinterrupt();
  say(encode, prompt, "");
  std::string line;
  bool ended = true;  // by the end of input or Ctrl-C, not by a line feed
  char byte;
  while (readbyte(byte)) {
    if (byte == '\n') {
      ended = false;
      break;
    }
    line += byte;
  }
  if (ended && (line.empty() || interrupted())) {
    // Keep the shell's prompt or the message off the end of the question.
    if (isatty(STDOUT_FILENO)) writeall(STDOUT_FILENO, "\n", kConsole);
    checkinterrupt();
    throw Failure{kUsage, std::string("end of input at the question for ") + what};
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The keyword as UTF-8, from the console's encoding `codeset`. Nothing when
// `bytes` is not valid text in that encoding.
std::optional<std::string> decodeconsole(std::string_view bytes, const std::string& codeset) {
  if (codeset == "UTF-8") {
    if (validutf8(bytes) != bytes) return std::nullopt;
    return std::string(bytes);
  }
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inleft = bytes.size();
  char* put = out.data();
  size_t room = out.size();
  if (iconv(cd, &in, &inleft, &put, &room) == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

}  // namespace

Plan pageplan(std::int64_t countnum, std::int64_t startpage) {
  const std::int64_t q = countnum / kBooksPerPage;
  const std::int64_t r = countnum % kBooksPerPage;
  return Plan{startpage > q + 1 ? q + 1 : startpage, r == 0 ? q + 1 : q + 2};
}

std::int64_t readstartpage(std::string_view text) {
  std::string_view number = text;
  while (!number.empty() && isspacechar(number.front())) number.remove_prefix(1);
  while (!number.empty() && isspacechar(number.back())) number.remove_suffix(1);
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    throw Failure{kUsage, "the start page \"" + std::string(text) + "\" is not a whole number"};
  }
  // Accumulate towards the sign so that the lowest number fits too.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : number) {
    const int digit = c - '0';
    if (negative) {
      if (value < (kMin + digit) / 10) {
        throw Failure{kUsage, "the start page " + std::string(text) +
                                  " is below the lowest page number this system can ask for"};
      }
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string consolepageline(std::int64_t pagei) {
  return "第 " + std::to_string(pagei) + " 页......";
}

std::string consolebookline(const Book& book, bool terminal) {
  return book.bookid + "《" + (terminal ? showcontrols(book.bookname) : book.bookname) + "》.pdf";
}

std::string showcontrols(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned char>(utf8[i + 1]));
      out += code;
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

ConsoleListing::ConsoleListing(const Encoder& encode, bool terminal)
    : encode_(encode), terminal_(terminal) {}

ConsoleListing::~ConsoleListing() {
  // A run that ends early still shows every line listed before; the failure
  // that ends it is already on its way, so a failed write adds nothing.
  [[maybe_unused]] int ignored = writebytes(STDOUT_FILENO, pending_);
}

void ConsoleListing::listpage(std::int64_t pagei) {
  flush();
  say(encode_, consolepageline(pagei));
}

void ConsoleListing::listbook(const Book& book) {
  pending_ += encode_(consolebookline(book, terminal_));
  pending_ += kLineEnd;
}

void ConsoleListing::endlisting() { flush(); }

void ConsoleListing::flush() {
  std::string lines;
  lines.swap(pending_);
  writeall(STDOUT_FILENO, lines, kConsole);
}

void run() {
  const Settings settings = readsettings();
  const std::string codeset = localcodeset();
  const Encoder encode(codeset);
  ConsoleListing console(encode, isatty(STDOUT_FILENO) == 1);
  FileListing file;
  const std::vector<Receiver*> receivers = {&console, &file};

  std::string banner;
  for (const char* line : kBanner) {
    banner += line;
    banner += kLineEnd;
  }
  writeall(STDOUT_FILENO, banner, kConsole);

  std::string keyword = ask(encode, kKeywordPrompt, "the search keyword");
  if (keyword.empty()) keyword = "python";
  std::optional<std::string> text = decodeconsole(keyword, codeset);
  if (!text) {
    throw Failure{kUsage, "the search keyword is not valid " + codeset + " text"};
  }
  keyword = std::move(*text);
  const std::string answer = ask(encode, kStartPrompt, "the start page");
  const std::string startpage = answer.empty() ? std::string("1") : answer;

  const std::string encode_new_url = printablesafe(searchurl(settings.searchhost, keyword, 1));
  say(encode, encode_new_url);
  const Header header = buildheader(encode_new_url, settings);

  Client client(settings);
  const std::optional<std::int64_t> countnum = readtotal(client.fetch(encode_new_url, header));
  if (!countnum) {
    throw Failure{kService, "the first result page holds no total number of books"};
  }
  say(encode, "共 " + std::to_string(*countnum) + " 本");

  const Plan plan = pageplan(*countnum, readstartpage(startpage));
  for (Receiver* receiver : receivers) receiver->beginlisting();
  for (std::int64_t pagei = plan.startpage; pagei < plan.endpage; ++pagei) {
    for (Receiver* receiver : receivers) receiver->listpage(pagei);
    const std::string url = searchurl(settings.searchhost, keyword, pagei);
    for (const Book& book : findbooks(client.fetch(url, header))) {
      for (Receiver* receiver : receivers) receiver->listbook(book);
    }
  }
  for (Receiver* receiver : receivers) receiver->endlisting();
}

}  // namespace ebooklist
