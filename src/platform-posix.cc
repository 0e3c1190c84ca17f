// The platform interface on POSIX systems: file descriptors, SIGINT, the
// locale's character set and iconv, gettext for the messages' translations,
// and the system's address parser.

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "messages.h"
#include "platform-text.h"
#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

volatile std::sig_atomic_t gotinterrupt = 0;
int wakeup[2] = {-1, -1};  // a pipe the handler writes to

extern "C" void oninterrupt(int) {
  gotinterrupt = 1;
  const int saved = errno;
  [[maybe_unused]] ssize_t ignored = write(wakeup[1], "!", 1);
  errno = saved;
}

bool isutf8(const std::string& codeset) {
  return codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8";
}

// An iconv descriptor from `from` to `to`, held as Encoding holds it.
std::intptr_t openiconv(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  return reinterpret_cast<std::intptr_t>(cd);
}

// Which standard streams are terminals, decided once.
struct Terminals {
  bool input;
  bool output;
  bool error;
};

const Terminals& terminals() {
  static const Terminals decided = {isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1,
                                    isatty(STDERR_FILENO) == 1};
  return decided;
}

// Writes all of `bytes` to `fd`. Returns 0, or the errno of the write that
// failed: EINTR when Ctrl-C stopped a write blocked on a stopped terminal.
int writebytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR && !interrupted()) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Reads one byte of standard input into `byte`, waiting for Ctrl-C at the
// same time so that one pressed at any moment, even just before the wait,
// ends it. False at the end of input, on Ctrl-C, and when the read fails,
// which sets `error` to its errno.
bool readbyte(char& byte, int& error) {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeup[0], POLLIN, 0}};
  while (!interrupted()) {
    if (poll(waits, wakeup[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) continue;                   // Ctrl-C: seen at the top
    if ((waits[0].revents & POLLNVAL) != 0) return false;  // no standard input at all
    if (waits[0].revents == 0) continue;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got == 0) return false;
    if (errno != EINTR && errno != EAGAIN) break;
  }
  if (!interrupted()) error = errno;
  return false;
}

bool chinese = false;  // the messages are translated

// The system's words for `error`, as UTF-8: strerror writes them in the
// locale's character set (Chinese in GBK, under a zh_CN.GBK locale).
std::string reasonof(int error) { return systemtext(std::strerror(error)); }

// The directory of the program's compiled catalogues: ../share/locale from
// the program's own directory, as installed (/usr/bin and /usr/share/locale,
// or under any other prefix), else locale/ beside it, as in the build tree.
std::optional<std::string> localedirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  std::string directory(path, static_cast<size_t>(length));
  directory.erase(directory.rfind('/') + 1);
  const std::string catalogue = std::string("/zh_CN/LC_MESSAGES/") + kTextDomain + ".mo";
  for (const char* relative : {"../share/locale", "locale"}) {
    const std::string candidate = directory + relative;
    if (access((candidate + catalogue).c_str(), R_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Chooses the messages' language once, after setlocale(): Chinese when the
// environment asks for it, gettext can translate (it does so only under a
// locale of the messages other than C, that is, one the system has), the
// locale's character set holds Chinese, and the catalogue is there.
void choosemessages() {
  if (!chineseenvironment(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                          std::getenv("LC_MESSAGES"), std::getenv("LANG"))) {
    return;
  }
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
    return;
  }
  if (!holdschinese(localencoding())) return;
  const std::optional<std::string> directory = localedirectory();
  if (!directory) return;
  // gettext takes the first language of LANGUAGE that has a catalogue: the
  // one there is, whichever variant of Chinese asked for it (zh_TW, zh_SG).
  // The C library's own texts (strerror) follow it too, in Chinese as well.
  setenv("LANGUAGE", "zh_CN", 1);
  bindtextdomain(kTextDomain, directory->c_str());
  // The text comes as UTF-8, which writeerror() turns into the locale's set.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  chinese = true;
}

// Opens /dev/null as each of standard input, output and error that whoever
// started the program left closed (`<&-`, a launcher that closes them): a
// descriptor opened later takes the lowest free number, and the program would
// then read the wake-up pipe as its input or write its lines into it. Taken in
// order, each opened descriptor is the one that was closed. False when
// /dev/null cannot be opened.
bool openstandardstreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

}  // namespace

bool startprocess() {
  // Before anything opens a descriptor, the locale's files included.
  if (!openstandardstreams()) return false;
  std::setlocale(LC_ALL, "");
  // Decided once for the run: which streams are terminals, and (now that
  // the locale is set) the encoding of text that goes elsewhere.
  terminals();
  localencoding();
  choosemessages();
  // TLS session secrets never go to a file, whatever the environment says.
  unsetenv("SSLKEYLOGFILE");
  // A closed pipe on standard output is reported as a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked at a prompt returns with EINTR, so the
  // dialogue sees the interrupt at once instead of after the next line.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  return true;
}

bool interrupted() { return gotinterrupt != 0; }

void endinterrupted(int status) {
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
  std::_Exit(status);  // only if SIGINT is ignored by whoever started us
}

void holdwindow(std::string_view) {}

const char* translate(const char* english) {
  return chinese ? dgettext(kTextDomain, english) : english;
}

std::optional<std::string> getsetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string settingtext(std::string_view value) { return systemtext(value); }

std::string settingcommand(std::string_view name, std::string_view value) {
  const bool plain =
      value.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.:-_/=[]+,") ==
      std::string_view::npos;
  if (plain) return "export " + std::string(name) + "=" + std::string(value);
  return "export " + std::string(name) + "='" + std::string(value) + "'";
}

std::vector<std::string> settingnames() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    names.emplace_back(variable.substr(0, variable.find('=')));
  }
  return names;
}

std::string workingfolder() {
  std::unique_ptr<char, void (*)(void*)> path(getcwd(nullptr, 0), std::free);
  return path ? settingtext(path.get()) : std::string();
}

std::string inworkingfolder(const char* name) {
  const std::string folder = workingfolder();
  if (folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

bool readablefile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

void startsystemproxy(const std::string&) {}

SystemProxy systemproxy() { return SystemProxy{}; }

std::optional<std::array<unsigned char, 4>> ipv4bytes(const std::string& text) {
  std::array<unsigned char, 4> bytes;
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::optional<std::array<unsigned char, 16>> ipv6bytes(const std::string& text) {
  std::array<unsigned char, 16> bytes;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

SocketError socketerror(long number) {
  switch (number) {
    case ECONNREFUSED:
      return SocketError::kRefused;
    case ENETUNREACH:
    case EADDRNOTAVAIL:  // no address of this computer can reach it: the network is down
    case EHOSTUNREACH:
      return SocketError::kUnreachable;
    case ETIMEDOUT:
      return SocketError::kTimedOut;
    default:
      return SocketError::kOther;
  }
}

std::string localcodeset() {
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "ANSI_X3.4-1968" || codeset.empty()) return "UTF-8";
  return codeset;
}

Encoding::Encoding(std::string codeset) : name_(std::move(codeset)) {
  if (isutf8(name_)) {
    to_ = from_ = kSame;
    return;
  }
  to_ = openiconv(name_, "UTF-8");
  from_ = openiconv("UTF-8", name_);
}

Encoding::~Encoding() {
  for (std::intptr_t cd : {to_, from_}) {
    if (cd != kNone && cd != kSame) iconv_close(reinterpret_cast<iconv_t>(cd));
  }
}

std::optional<std::string> Encoding::encode(std::string_view utf8, std::uint64_t* lost) {
  if (to_ == kSame) return std::string(utf8);
  if (to_ == kNone) return std::nullopt;
  iconv_t cd = reinterpret_cast<iconv_t>(to_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(utf8.data());
  size_t inleft = utf8.size();
  while (inleft > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    size_t rc = iconv(cd, &in, &inleft, &put, &room);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the set cannot represent (EILSEQ), or a cut-off sequence
    // (EINVAL), which valid UTF-8 input never has: write "?" and skip it.
    size_t skip = std::min(utf8sequencelength(static_cast<unsigned char>(*in)), inleft);
    out += '?';
    if (lost != nullptr) ++*lost;
    in += skip;
    inleft -= skip;
  }
  char* put = buffer;
  size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &put, &room);  // end in the initial shift state
  out.append(buffer, static_cast<size_t>(put - buffer));
  return out;
}

std::optional<std::string> Encoding::decode(std::string_view bytes) {
  if (from_ == kSame) {
    if (!isvalidutf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  if (from_ == kNone) return std::nullopt;
  iconv_t cd = reinterpret_cast<iconv_t>(from_);
  // From the initial state, whatever shift a text before ended in or the
  // place where it failed.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inleft = bytes.size();
  char* put = out.data();
  size_t room = out.size();
  if (iconv(cd, &in, &inleft, &put, &room) == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

std::string systemtext(std::string_view bytes) {
  // A message cut off to fit a buffer may end in part of a character.
  for (size_t cut = 0; cut < 4 && cut < bytes.size(); ++cut) {
    if (std::optional<std::string> text =
            localencoding().decode(bytes.substr(0, bytes.size() - cut))) {
      return *text;
    }
  }
  return validutf8(bytes);
}

bool isconsoleoutput() { return terminals().output; }

bool isconsoleinput() { return terminals().input; }

Outcome writeconsole(std::string_view utf8) {
  if (int error = writebytes(STDOUT_FILENO, localtext(utf8))) {
    return failed(reasonof(error), error);
  }
  return Outcome{};
}

void writeerror(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  [[maybe_unused]] int ignored = writebytes(STDERR_FILENO, localtext(line));
}

Line readline() {
  std::string bytes;
  char byte;
  int error = 0;
  while (readbyte(byte, error)) {
    if (byte == '\n') return textline(std::move(bytes), localencoding());
    bytes += byte;
  }
  if (error != 0) return Line{Line::kFailed, {}, {}, reasonof(error), error};
  if (interrupted()) return Line{Line::kInterrupted, {}, {}, {}};
  if (bytes.empty()) return Line{Line::kEnd, {}, {}, {}};
  return textline(std::move(bytes), localencoding());
}

namespace {
bool titleshown = false;  // the terminal's title was pushed on its stack
}  // namespace

void showtitle(std::string_view title) {
  if (!terminals().error) return;
  std::string codes;
  // xterm's window operations: 22;0 pushes the icon and window titles on
  // the title stack, 23;0 pops them; OSC 0 sets both.
  if (!titleshown) codes += "\x1b[22;0t";
  codes += "\x1b]0;" + showcontrols(title) + "\x07";
  titleshown = writebytes(STDERR_FILENO, localtext(codes)) == 0 || titleshown;
}

void restoretitle() {
  if (!titleshown) return;
  titleshown = false;
  [[maybe_unused]] int ignored = writebytes(STDERR_FILENO, "\x1b[23;0t");
}

std::string waitinginput() {
  if (!terminals().input) return std::string();
  // Out of canonical mode, a line not yet ended with Enter can be read too.
  termios saved{};
  const bool modes = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (modes) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::string bytes;
  pollfd wait{STDIN_FILENO, POLLIN, 0};
  while (poll(&wait, 1, kPasteMilliseconds) > 0 && (wait.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  if (modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return localencoding().decode(bytes).value_or(validutf8(bytes));
}

void echoinput(bool on) {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  if (on) {
    modes.c_lflag |= ECHO;
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

std::string_view lineend() { return "\n"; }

LineFile::LineFile() : encoding_(&fileencoding()) {}

bool LineFile::inutf8() const { return encoding_ != &localencoding(); }

TextEncoding systemencoding() {
  return TextEncoding{TextEncoding::kLocale, localencoding().name(), localencoding().canencode()};
}

Outcome LineFile::create(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    return Outcome{Outcome::kFailed, reasonof(error), error};
  }
  handle_ = fd;
  size_ = 0;
  return Outcome{};
}

Outcome LineFile::write(std::string_view utf8) {
  std::uint64_t lost = 0;
  const std::string line = fileline(*encoding_, utf8, &lost);
  const int fd = static_cast<int>(handle_);
  if (int error = writebytes(fd, line)) {
    // A disk that filled up part way through the line: take the part back
    // out, so that the file still ends with the last whole line.
    [[maybe_unused]] int ignored = ftruncate(fd, static_cast<off_t>(size_));
    return failed(reasonof(error), error);
  }
  size_ += line.size();
  lost_ += lost;
  return Outcome{};
}

Outcome LineFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (fd >= 0 && ::close(fd) != 0) {
    const int error = errno;
    return Outcome{Outcome::kFailed, reasonof(error), error};
  }
  return Outcome{};
}

}  // namespace ebooklist
