// What differs between POSIX systems and Windows, behind one small interface:
// setting up the process and ending it, Ctrl-C, the settings from the
// environment, the console, and the listing file.
//
// platform-posix.cc implements it with file descriptors, signals, the locale
// and iconv; platform-win32.cc with handles, the console's Unicode calls, a
// console control handler and the code-page calls. Text crosses this
// interface as UTF-8, and a line without its line ending: the conversions to
// and from the platform's own encodings and line endings stay behind it
// (platform-text.h). What fails comes back as an outcome with the system's
// own words for why (and its error number), and the platform's settings as
// facts (TextEncoding); the layer above words them for the user and decides
// what they mean for the run. The platform words no message itself: it looks
// the translations up (translate()), and shows only the lines it is handed
// (holdwindow()).

#ifndef EBOOKLIST_PLATFORM_H_
#define EBOOKLIST_PLATFORM_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ebooklist {

// How a write or a file operation went: done, cut short by Ctrl-C, refused
// because the file is read-only, or failed for the reason the system gives
// (strerror's words, or Windows' text for the error code).
struct Outcome {
  enum Kind { kDone, kInterrupted, kFailed, kReadOnly };
  Kind kind = kDone;
  std::string reason;  // kFailed, kReadOnly: the system's words; empty where it has none
  long code = 0;       // kFailed, kReadOnly: the system's error number (errno, Windows' code)
};

// ---- The process

// Sets the process up before anything else runs: standard input, output and
// error opened on the null device where they were closed (so that a run with
// one closed behaves as with an empty input or discarded output), the locale,
// the language of the messages (see translate()), which of the standard
// streams are a terminal or console window and the text encoding of the
// listing file and of console text that goes to a file or a pipe (both for
// the whole run, see "The console" below), the handling of Ctrl-C (which from then on only sets
// the flag that interrupted() reads, and wakes a blocked read, even where
// whoever started the program had Ctrl-C ignored), and what the environment
// must not change. False when Ctrl-C cannot be handled so, or a closed
// standard stream cannot be opened on the null device.
bool startprocess();

// True once Ctrl-C (or Ctrl-Break) has been pressed.
bool interrupted();

// Ends the process the way Ctrl-C ends a program, once its message has been
// written: on POSIX by SIGINT itself, so that a calling shell loop stops too
// (the shell sees status 128 + SIGINT); on Windows, and where whoever started
// the program ignores SIGINT, with `status`.
[[noreturn]] void endinterrupted(int status);

// Called when a run has failed, or completed with a warning, after its
// message: where the program has a console window of its own (on Windows,
// started by a double-click), shows the UTF-8 line `prompt` and waits for
// Enter, so that the message can be read before the window closes. Keys
// typed before the prompt showed are thrown away first: only an Enter
// pressed after it closes the window.
void holdwindow(std::string_view prompt);

// ---- Messages

// The message `english` (a string literal) in the language chosen once by
// startprocess(), as a C string that lives as long as the process: its
// Chinese translation from the catalogue when the user's language is Chinese
// of any variant and the messages' text can hold Chinese where it goes;
// `english` itself otherwise, and before startprocess(). On POSIX systems
// the language comes from LANGUAGE, LC_ALL, LC_MESSAGES and LANG in
// gettext's order (chineseenvironment() in messages.h), and gettext finds the
// catalogue, installed beside the program (../share/locale) or in the build
// tree (locale/); the locale must be one the system has, as gettext wants.
// On Windows the user's display language decides, and the catalogue is built
// into the program.
const char* translate(const char* english);

// ---- Settings

// The environment variable `name` as the system hands it over: UTF-8 on
// Windows, the environment's own bytes (in the locale's character set) on
// POSIX, where file names and headers take them as they are. Nothing when it
// is unset.
std::optional<std::string> getsetting(const char* name);

// A value that getsetting() gave, as UTF-8 text for a message.
std::string settingtext(std::string_view value);

// How a user sets the setting `name` to `value` in the usual shell, for a
// message: export NAME=value on POSIX (the value in single quotes when the
// shell would split it), set "NAME=value" in cmd on Windows.
std::string settingcommand(std::string_view name, std::string_view value);

// The names of the environment's variables, in getsetting()'s form.
std::vector<std::string> settingnames();

// The working directory as a full path (UTF-8), for a message; empty when
// the system cannot tell it.
std::string workingfolder();

// The full path of the file `name` in the working directory, for a message;
// `name` alone when the system cannot tell the directory.
std::string inworkingfolder(const char* name);

// True when the file at `path` (UTF-8) can be opened for reading.
bool readablefile(const std::string& path);

// The 4 bytes of the IPv4 address `text`, as the system's own parser reads
// one (inet_pton): four decimal numbers 0 to 255, dotted; nothing when it is
// none.
std::optional<std::array<unsigned char, 4>> ipv4bytes(const std::string& text);

// The 16 bytes of the IPv6 address `text`, as inet_pton reads one: up to
// eight groups of hex digits, "::" once, an IPv4 address at the end; no
// zone. Nothing when it is none.
std::optional<std::array<unsigned char, 16>> ipv6bytes(const std::string& text);

// What the system's error number for a socket, as libcurl reports it
// (CURLINFO_OS_ERRNO: errno, or Windows' WSA code), says of a connection.
enum class SocketError {
  kOther,
  kRefused,      // nothing accepts connections at that address and port
  kUnreachable,  // no route to that network or host
  kTimedOut,     // the other end never answered
};
SocketError socketerror(long number);

// Text that the system's C library wrote for a library such as libcurl (the
// system's own words for an error, in the C library's character set), as
// UTF-8; a byte that is not valid there comes out as U+FFFD.
std::string systemtext(std::string_view bytes);

// ---- The system's proxy

// The proxy settings that the system's own programs follow, as plain text.
struct SystemProxy {
  enum Kind {
    kNone,       // none, or the system's settings say to connect directly
    kStatic,     // `list` and `bypass` as typed into the settings
    kAutomatic,  // `list` as a PAC script or automatic detection gave it for the URL
  };
  Kind kind = kNone;
  std::string list;    // "host:port", or per scheme "http=host:port;https=host:port;socks=..."
  std::string bypass;  // kStatic: "<local>;*.example.edu.cn;10.*;<-loopback>"
};

// Starts the look-up of the current user's proxy settings for the https URL
// `url`, in the background: on Windows as WinHTTP reads those of Internet
// Options, a PAC script or automatic detection run for `url`; nothing on
// POSIX systems, whose programs share no such setting. Called once a run.
void startsystemproxy(const std::string& url);

// The result of that look-up, waited for if it is still under way: at most
// 5 s from its start in all; when a PAC script or automatic detection gives
// nothing by then, the static proxy stands. Nothing when no look-up started.
SystemProxy systemproxy();

// ---- The console
//
// Whether standard input, output and error are a terminal or a console
// window, and the encoding of text that goes to a file or a pipe instead, are
// decided once, by startprocess(): the functions below answer from that.

// True when standard output is a terminal or a console window, where a
// person reads it (not a file or a pipe).
bool isconsoleoutput();

// True when standard input is a terminal or a console window, where a person
// types the answers (not a file or a pipe).
bool isconsoleinput();

// Writes UTF-8 text to standard output: in the console's own way when it is
// a terminal or console window, otherwise in the platform's text encoding
// with each "\n" written as its line ending. A write blocked on a stopped
// terminal gives way to Ctrl-C.
Outcome writeconsole(std::string_view utf8);

// Writes one line of UTF-8 text to standard error, the same way, ignoring
// any failure: it is the run's last word.
void writeerror(std::string_view utf8);

// Shows the UTF-8 text `title` as the title of the terminal or console
// window that standard error is, as a sign of progress that leaves the
// lines alone; the first call keeps the title it replaces (on a terminal,
// pushed on its title stack). Nothing where standard error is no terminal
// or console window, so that nothing reaches a pipe or a file.
void showtitle(std::string_view title);

// Gives back the title that the first showtitle() replaced; nothing when
// showtitle() changed none.
void restoretitle();

// One line of standard input, as readline() found it.
struct Line {
  enum Kind {
    kLine,         // `text` is the line
    kEnd,          // the end of input came before any character
    kInterrupted,  // Ctrl-C, even one pressed just before the wait
    kNotText,      // `text` is the line's bytes, not valid in `codeset`
    kFailed        // the read failed for `reason`
  };
  Kind kind = kLine;
  std::string text;
  std::string codeset;  // kNotText: the name of the console's encoding
  std::string reason;   // kFailed: the system's words for why; empty where it has none
  long code = 0;        // kFailed: the system's error number
};

// Reads one line of standard input and gives it as UTF-8 without its line
// ending: the line feed and one "\r" before it. A last line without a line
// feed still counts.
Line readline();

// What is already waiting at the terminal or console window after a line
// has been read, as a paste of several lines brings with its first: read
// and thrown away from the input, so that it answers no later question, and
// given back as UTF-8 with "\n" ending each line; what arrives within a
// moment of the paste counts too. Empty where standard input is no terminal
// or console window, whose lines are all answers.
std::string waitinginput();

// Turns the echo of what is typed off, as password prompts do, or back on,
// where standard input is a terminal or a console window; the line stays
// editable and Ctrl-C stays Ctrl-C. The Enter that ends a line is not echoed
// either while the echo is off.
void echoinput(bool on);

// ---- The listing file

class Encoding;  // platform-text.h

// The system's text encoding, as startprocess() decided it for the run: that
// of console text that goes to a file or a pipe, and of the listing file
// unless it lacks the listing's own characters (LineFile::inutf8()).
struct TextEncoding {
  // What the system's settings call it: the locale's character set (POSIX),
  // or the ANSI code page (Windows), which a user changes in different ways.
  enum Source { kLocale, kCodePage };
  Source source = kLocale;
  std::string name;          // as the settings name it: "UTF-8", "GBK", "KOI8-R", "CP1252"
  bool convertible = false;  // UTF-8 text can be converted to it
};
TextEncoding systemencoding();

// A file of whole lines of text, created in the working directory: each line
// goes out in the platform's text encoding, with its line ending, in one
// write with nothing held back, so that it is in the file at once. Closed
// when it goes, if not before.
class LineFile {
 public:
  // A file not yet created, which takes the conversion to the platform's
  // text encoding that the process decided on.
  LineFile();
  ~LineFile() {
    if (isopen()) close();
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Creates the file `name` (UTF-8), or empties it, and opens it. An
  // existing file keeps its attributes (on Windows a hidden or system file
  // stays so; a read-only one is not written: kReadOnly). On Windows the file is marked
  // as coming from the internet, as browsers mark what they download, where
  // the file system can hold the mark.
  Outcome create(const char* name);

  // Writes the UTF-8 line `utf8` (no line ending), a character that the
  // encoding cannot hold as one "?". When only a part of the line could be
  // written, that part is taken back out, so that the file still ends with a
  // whole line.
  Outcome write(std::string_view utf8);

  // Closes the file; fails when the last of it could not be written.
  Outcome close();

  // True when the lines are written in UTF-8 instead of the system's
  // encoding, which cannot hold the listing's own characters (第, 页, 《
  // and 》, as a Western or Big5 code page cannot): on Windows after a
  // byte-order mark, which Notepad reads, and still with CR LF.
  bool inutf8() const;

  bool isopen() const { return handle_ != -1; }
  std::uint64_t size() const { return size_; }  // the bytes of the whole lines written
  std::uint64_t lost() const { return lost_; }  // the characters written as "?"

 private:
  Encoding* encoding_;         // the lines' conversion, shared with the console
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
  std::uint64_t size_ = 0;
  std::uint64_t lost_ = 0;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_H_
