// What differs between POSIX systems and Windows, behind one small interface:
// setting up the process and ending it, Ctrl-C, the settings from the
// environment, the console, the listing file's writes, and the conversions
// between UTF-8 and the platform's own text encodings.
//
// platform-posix.cc implements it with file descriptors, signals, the locale
// and iconv; platform-win32.cc with handles, the console's Unicode calls, a
// console control handler and the code-page calls. Everything above this
// interface works in UTF-8 and writes "\n" for a line break.

#ifndef EBOOKLIST_PLATFORM_H_
#define EBOOKLIST_PLATFORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ebooklist {

// ---- The process

// Sets the process up before anything else runs: the locale, the handling of
// Ctrl-C (which from then on only sets the flag that interrupted() reads, and
// wakes a blocked read, even where whoever started the program had Ctrl-C
// ignored), and what the environment must not change.
void startprocess();

// True once Ctrl-C (or Ctrl-Break) has been pressed.
bool interrupted();

// Ends the process the way Ctrl-C ends a program, once its message has been
// written: on POSIX by SIGINT itself, so that a calling shell loop stops too
// (the shell sees status 130); on Windows with status 130.
[[noreturn]] void endinterrupted();

// Called when a run has failed, after its message: where the program has a
// console window of its own (on Windows, started by a double-click), waits for
// Enter so that the message can be read before the window closes. Keys typed
// before the message showed are thrown away first: only an Enter pressed
// after it closes the window.
void holdwindow();

// ---- Settings

// The environment variable `name` as the system hands it over: UTF-8 on
// Windows, the environment's own bytes (in the locale's character set) on
// POSIX, where file names and headers take them as they are. Nothing when it
// is unset.
std::optional<std::string> getsetting(const char* name);

// A value that getsetting() gave, as UTF-8 text for a message.
std::string settingtext(std::string_view value);

// How a user sets the setting `name` to `value` in the usual shell, for a
// message: NAME=value on POSIX, set "NAME=value" in cmd on Windows.
std::string settingcommand(std::string_view name, std::string_view value);

// True when the file at `path` (UTF-8) can be opened for reading.
bool readablefile(const std::string& path);

// The certificate file that TLS trusts when CURL_CA_BUNDLE is unset: on POSIX
// systems libcurl's built-in default (on Debian /etc/ssl/certs/
// ca-certificates.crt, from the package ca-certificates); nothing on Windows,
// which trusts the system's certificate store.
std::optional<std::string> systemcafile();

// ---- Text encodings

// The name of the encoding of the listing file and of redirected console
// text: the locale's character set on POSIX (the C locale's ASCII counted as
// UTF-8), the ANSI code page on Windows ("GBK" for 936, "GB18030" for 54936,
// "UTF-8" for 65001, "CP1252" and so on).
std::string localcodeset();

// Converts UTF-8 text to the encoding named `codeset`, writing one "?" for
// each character that the encoding cannot hold, never a look-alike. Throws a
// usage Failure when the encoding is not one the system can convert to.
std::string encodetext(const std::string& codeset, std::string_view utf8);

// Converts text in the encoding `codeset` to UTF-8; nothing when `bytes` is
// not valid text in it.
std::optional<std::string> decodetext(const std::string& codeset, std::string_view bytes);

// Text that the system's C library wrote for a library such as libcurl (the
// system's own words for an error, in the C library's character set), as
// UTF-8; a byte that is not valid there comes out as U+FFFD.
std::string systemtext(std::string_view bytes);

// ---- The console

// True when standard output is a terminal or a console window, where a
// person reads it (not a file or a pipe).
bool consoleoutput();

// Writes UTF-8 text to standard output: in the console's own way when it is
// a terminal or console window, otherwise in localcodeset() with each "\n"
// written as the platform's line ending. Returns why it failed, if it did;
// a write blocked on a stopped terminal gives way to Ctrl-C.
std::optional<std::string> writeconsole(std::string_view utf8);

// Writes one line of UTF-8 text to standard error, the same way, ignoring
// any failure: it is the run's last word.
void writeerror(std::string_view utf8);

// Reads one line of standard input, without its line feed (a "\r" before it
// is left for the caller), in the encoding consolecodeset() names. A last
// line without a line feed still counts. False at the end of input before any
// character, and on Ctrl-C, even one pressed just before the wait. Throws a
// local output Failure when the read fails.
bool readline(std::string& line);

// The encoding of what readline() gives: localcodeset(), or UTF-8 where the
// console hands over Unicode text.
std::string consolecodeset();

// ---- The listing file

// A file opened for writing whole lines. Each line goes out in one write,
// with nothing held back, so that it is in the file at once.
struct LineFile {
  std::intptr_t handle = -1;  // a descriptor or a HANDLE; -1 when closed
  std::uint64_t size = 0;     // the bytes of the whole lines written so far
};

// The platform's line ending in text files: "\n", or "\r\n" on Windows.
std::string_view lineend();

// Creates the file `name` (UTF-8) in the working directory, or empties it,
// and opens it. An existing file keeps its attributes (on Windows a hidden or
// system file stays so; a read-only one is not written). On Windows the file
// is marked as coming from the internet, as browsers mark what they download,
// where the file system can hold the mark. Returns why it failed, if it did.
std::optional<std::string> createlinefile(const char* name, LineFile& file);

// Writes `line`, which ends with its line ending, in one write. When only a
// part of it could be written, that part is taken back out, so that the file
// still ends with a whole line. Returns why it failed, if it did.
std::optional<std::string> writeline(LineFile& file, std::string_view line);

// Closes the file; returns why the last of it could not be written, if so.
std::optional<std::string> closelinefile(LineFile& file);

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_H_
