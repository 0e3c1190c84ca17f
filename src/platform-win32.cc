// The platform interface on Windows: handles, the console's Unicode calls, a
// console control handler for Ctrl-C and Ctrl-Break, and the code-page calls
// for the ANSI code page, in which the listing file and redirected console
// text are written; the messages' Chinese catalogue is built into the
// program.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "messages.h"
#include "platform-text.h"
#include "platform-win32.h"
#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

std::atomic<bool> gotinterrupt{false};
std::atomic<bool> seeninterrupt{false};  // the main thread has seen it
HANDLE interruptevent = nullptr;         // set once Ctrl-C has been pressed
HANDLE mainthread = nullptr;             // the thread whose blocked read Ctrl-C cancels
// The character set in which the C library writes text for libcurl: the ANSI
// code page once its locale is set to it, else the "C" locale's, which writes
// each character below U+0100 as one byte (Latin-1) and fails on the rest.
UINT crtcodepage = 28591;
bool chinese = false;  // the messages are translated

// Runs on a thread of its own that the system starts for the event. It
// cancels the main thread's blocked read, again for a while, since the read
// may only just be starting, until the main thread has seen the interrupt
// (from then on its writes, the message among them, must not be cancelled).
BOOL WINAPI oncontrol(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gotinterrupt = true;
  SetEvent(interruptevent);
  for (int i = 0; i < 100 && mainthread != nullptr && !seeninterrupt; ++i) {
    CancelSynchronousIo(mainthread);
    Sleep(10);
  }
  return TRUE;
}

}  // namespace

HANDLE interrupthandle() { return interruptevent; }

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> narrow(std::wstring_view wide, bool lossy) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const DWORD flags = lossy ? 0 : WC_ERR_INVALID_CHARS;
  const int length =
      WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

namespace {

// The system's text for the error `code`: in the user's language when the
// messages are Chinese, else in English where the system has it; empty where
// the system has none.
std::string errortext(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  if (!chinese) {
    length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                            reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  if (length == 0) {
    length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string message;
  if (length != 0) {
    message = narrow(std::wstring_view(text, length)).value_or(std::string());
    LocalFree(text);
  }
  // Without the line end and full stop that the system's texts carry.
  return std::string(trim(message, [](char c) { return asciispace(c) || c == '.'; }));
}

// A failed outcome of the system's error `code`.
Outcome failedwith(DWORD code) { return failed(errortext(code), static_cast<long>(code)); }

bool isconsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A standard handle, and whether it is a console.
struct Standard {
  HANDLE handle;
  bool console;
};

// A process started detached, or by a launcher that gave it no standard
// handles, has none: NULL.
Standard standard(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE) handle = nullptr;
  return Standard{handle, isconsole(handle)};
}

// The standard handles, decided once.
struct Streams {
  Standard input;
  Standard output;
  Standard error;
};

const Streams& streams() {
  static const Streams decided = {standard(STD_INPUT_HANDLE), standard(STD_OUTPUT_HANDLE),
                                  standard(STD_ERROR_HANDLE)};
  return decided;
}

// The code page of an encoding name as localcodeset() gives them; 0 for one
// it does not know.
UINT codepageof(const std::string& codeset) {
  const std::string name = asciilower(codeset);
  if (name == "utf-8" || name == "utf8") return CP_UTF8;
  if (name == "gbk") return 936;
  if (name == "gb18030") return 54936;
  if (name.size() > 2 && name.compare(0, 2, "cp") == 0) {
    return static_cast<UINT>(readnumber(std::string_view(name).substr(2), 1, 65535).value_or(0));
  }
  return 0;
}

std::string codesetof(UINT codepage) {
  switch (codepage) {
    case CP_UTF8:
      return "UTF-8";
    case 936:
      return "GBK";
    case 54936:
      return "GB18030";
    default:
      return "CP" + std::to_string(codepage);
  }
}

// The encoding of the text that the C library writes for libcurl, made once,
// by startprocess(), when it has set the C library's locale.
Encoding& crtencoding() {
  static Encoding encoding(codesetof(crtcodepage));
  return encoding;
}

// Converts UTF-16 to `codepage`. With `exact`, a character the code page
// cannot hold is no look-alike but the default character, and `lost` tells.
std::string tocodepage(UINT codepage, std::wstring_view wide, bool exact, BOOL* lost) {
  const int size = static_cast<int>(wide.size());
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  const char* fallback = exact ? "?" : nullptr;
  const int length = WideCharToMultiByte(codepage, flags, wide.data(), size, nullptr, 0, fallback,
                                         exact ? lost : nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codepage, flags, wide.data(), size, out.data(), length, fallback,
                      exact ? lost : nullptr);
  return out;
}

// Writes all of `bytes` to `handle`; returns 0, or the error of the write
// that failed.
DWORD writebytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    bytes.remove_prefix(written);
  }
  return 0;
}

// Writes UTF-8 text to a standard handle: as UTF-16 to a console, else in
// the ANSI code page with CR LF line endings. Returns 0, or the error of the
// write that failed.
DWORD writetext(const Standard& stream, std::string_view utf8) {
  HANDLE handle = stream.handle;
  // Without this standard handle there is nowhere to show the text: it is
  // dropped, as the POSIX build drops what goes to a closed descriptor, and
  // the run goes on.
  if (handle == nullptr) return 0;
  if (stream.console) {
    const std::wstring text = widen(utf8);
    std::wstring_view wide = text;
    while (!wide.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size(), 8192));
      if (!WriteConsoleW(handle, wide.data(), chunk, &written, nullptr)) return GetLastError();
      wide.remove_prefix(written);
    }
    return 0;
  }
  std::string lines;
  lines.reserve(utf8.size() + 16);
  for (char c : utf8) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return writebytes(handle, localtext(lines));
}

// What is left of the last read of redirected standard input.
std::string pending;

// Reads more of redirected standard input into `pending`. False at its end,
// on Ctrl-C, and when the read fails, which sets `error` to the system's
// error.
bool readmore(HANDLE in, DWORD& error) {
  char buffer[4096];
  DWORD got = 0;
  if (ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
    pending.append(buffer, got);
    return got != 0;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return false;
  if (!interrupted()) error = code;
  return false;
}

// Reads one line of UTF-16 from the console, through its own line editing.
Line readconsoleline(HANDLE in) {
  const Line interrupt{Line::kInterrupted, {}, {}, {}};
  std::wstring wide;
  while (wide.empty() || wide.back() != L'\n') {
    if (interrupted()) return interrupt;
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(in, buffer, 1024, &got, nullptr)) {
      const DWORD error = GetLastError();
      // Ctrl-C ends the read (as aborted, or on some consoles as failed)
      // before its handler has run on a thread of its own: wait for it.
      if (WaitForSingleObject(interruptevent, 1000) == WAIT_OBJECT_0) return interrupt;
      if (error == ERROR_OPERATION_ABORTED) continue;
      return Line{Line::kFailed, {}, {}, errortext(error), static_cast<long>(error)};
    }
    if (got == 0) {
      if (WaitForSingleObject(interruptevent, 1000) == WAIT_OBJECT_0) return interrupt;
      continue;
    }
    wide.append(buffer, got);
  }
  wide.pop_back();
  // Ctrl-Z at the start of a line is the console's end of input.
  if (!wide.empty() && wide.front() == L'\x1a') {
    return interrupted() ? interrupt : Line{Line::kEnd, {}, {}, {}};
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  // A lone surrogate cannot be UTF-8: the line is not valid text.
  if (std::optional<std::string> text = narrow(wide)) return Line{Line::kLine, *text, {}, {}};
  return Line{Line::kNotText, *narrow(wide, true), "UTF-8", {}};
}

// Opens `name` for writing, creating it or emptying it. An existing file is
// opened as it is and then cut to nothing, rather than created over: that
// refuses a hidden or system file ("Access is denied") and would drop the
// attributes the user gave it. A read-only file cannot be opened for writing.
// Nothing is held when it fails, and GetLastError() says why.
ScopedHandle openemptied(const std::wstring& name, DWORD share) {
  ScopedHandle handle(CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.isvalid() || SetEndOfFile(handle.get())) return handle;
  const DWORD error = GetLastError();
  handle.close();
  SetLastError(error);
  return handle;
}

// Marks the file `name` as coming from the internet, as browsers mark what
// they download (the Zone.Identifier stream, zone 3): its lines are titles
// from the web and its name ends in .bat, so Explorer warns before running
// it. A file system without streams (FAT) cannot hold the mark; the file is
// left without it then.
void markfrominternet(const std::wstring& name) {
  const ScopedHandle stream = openemptied(name + L":Zone.Identifier", FILE_SHARE_READ);
  if (stream.isvalid()) writebytes(stream.get(), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

}  // namespace

// The compiled Chinese catalogue (po/zh_CN.po through msgfmt), which the build
// writes into a source file of its own.
extern const char kChineseCatalogue[];
extern const size_t kChineseCatalogueSize;

namespace {

// Chooses the messages' language once: Chinese when the user's display
// language is Chinese of any variant and a Chinese message can come out
// whole on standard error, that is, in a console window (whose Unicode calls
// show any text) or in the ANSI code page.
void choosemessages() {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_CHINESE) return;
  chinese = streams().error.console || holdschinese(localencoding());
}

}  // namespace

bool startprocess() {
  // Decided once for the run: the standard handles, which of them are a
  // console, and the code page of text that goes elsewhere.
  streams();
  localencoding();
  choosemessages();
  // A program started with Ctrl-C ignored (start /b, a new process group)
  // inherits that; this turns it back on, so that the handler below runs.
  SetConsoleCtrlHandler(nullptr, FALSE);
  interruptevent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (interruptevent == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainthread, 0,
                       FALSE, DUPLICATE_SAME_ACCESS) ||
      !SetConsoleCtrlHandler(oncontrol, TRUE)) {
    return false;
  }
  // TLS session secrets never go to a file, whatever the environment says.
  SetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr);
  // libcurl turns the system's error text into bytes with the C library's
  // wcstombs: in the ANSI code page once the C library's locale is set to it,
  // so that no language's text is lost (in the "C" locale Chinese text is
  // dropped). The C library cannot take UTF-8 (65001) as its locale.
  const UINT acp = GetACP();
  if (acp != CP_UTF8 && std::setlocale(LC_CTYPE, ".ACP") != nullptr) crtcodepage = acp;
  crtencoding();
  return true;
}

// Called on the main thread only.
bool interrupted() {
  if (!gotinterrupt) return false;
  seeninterrupt = true;
  return true;
}

void endinterrupted(int status) { ExitProcess(static_cast<UINT>(status)); }

void holdwindow(std::string_view prompt) {
  // Started from a shell, the console is shared with it; only a console
  // window of our own closes when we end.
  // Started by a double-click, the console is both standard input and output.
  DWORD processes[2];
  HANDLE in = streams().input.handle;
  if (GetConsoleProcessList(processes, 2) != 1 || !streams().input.console ||
      !streams().output.console) {
    return;
  }
  // An Enter typed ahead, while a request took its time, would close the
  // window before the message could be read. What was typed is thrown away
  // before the line shows, never after, so that an Enter pressed once it
  // shows always counts.
  FlushConsoleInputBuffer(in);
  writetext(streams().output, prompt);
  wchar_t buffer[256];
  DWORD got = 0;
  do {
    if (!ReadConsoleW(in, buffer, 256, &got, nullptr)) return;
  } while (got > 0 && buffer[got - 1] != L'\n');
}

const char* translate(const char* english) {
  if (!chinese) return english;
  const std::string_view catalogue(kChineseCatalogue, kChineseCatalogueSize);
  const std::optional<std::string_view> found = findtranslation(catalogue, english);
  return found ? found->data() : english;
}

std::optional<std::string> getsetting(const char* name) {
  const std::wstring wname = widen(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  return narrow(value).value_or(std::string("\xff"));
}

std::string settingtext(std::string_view value) { return validutf8(value); }

std::string settingcommand(std::string_view name, std::string_view value) {
  return "set \"" + std::string(name) + "=" + std::string(value) + "\"";
}

std::vector<std::string> settingnames() {
  std::vector<std::string> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return names;
  // NAME=value entries one after another, each ending in a null; the hidden
  // "=C:=C:\\dir" entries of cmd begin with "=", which a name cannot hold.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view variable = entry;
    const size_t equals = variable.find(L'=', 1);
    names.push_back(narrow(variable.substr(0, equals), true).value_or(std::string()));
  }
  FreeEnvironmentStringsW(block);
  return names;
}

std::string workingfolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::string();
  std::wstring folder(size, L'\0');
  folder.resize(GetCurrentDirectoryW(size, folder.data()));
  return narrow(folder, true).value_or(std::string());
}

std::string inworkingfolder(const char* name) {
  const std::string folder = workingfolder();
  if (folder.empty()) return name;
  return folder + (folder.back() == '\\' ? "" : "\\") + name;
}

bool readablefile(const std::string& path) {
  const ScopedHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.isvalid();
}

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
    case WSAECONNREFUSED:
      return SocketError::kRefused;
    case WSAENETUNREACH:
    case WSAEADDRNOTAVAIL:  // no address of this computer can reach it: the network is down
    case WSAEHOSTUNREACH:
      return SocketError::kUnreachable;
    case WSAETIMEDOUT:
      return SocketError::kTimedOut;
    default:
      return SocketError::kOther;
  }
}

std::string localcodeset() { return codesetof(GetACP()); }

Encoding::Encoding(std::string codeset) : name_(std::move(codeset)) {
  const UINT codepage = codepageof(name_);
  if (codepage == CP_UTF8) {
    to_ = from_ = kSame;
  } else if (codepage != 0 && IsValidCodePage(codepage)) {
    to_ = from_ = static_cast<std::intptr_t>(codepage);
  }
}

Encoding::~Encoding() = default;

std::optional<std::string> Encoding::encode(std::string_view utf8, std::uint64_t* lost) {
  if (to_ == kSame) return std::string(utf8);
  if (to_ == kNone) return std::nullopt;
  const UINT codepage = static_cast<UINT>(to_);
  const std::wstring wide = widen(utf8);
  // GB18030 holds every character, and takes no flags.
  if (codepage == 54936) return tocodepage(codepage, wide, false, nullptr);
  BOOL missing = FALSE;
  std::string out = tocodepage(codepage, wide, true, &missing);
  if (!missing) return out;
  // Some character could not be held: convert one character at a time, so
  // that each such character gives exactly one "?".
  out.clear();
  for (size_t i = 0; i < wide.size();) {
    const bool pair =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
    const size_t length = pair ? 2 : 1;
    missing = FALSE;
    std::string one =
        tocodepage(codepage, std::wstring_view(wide).substr(i, length), true, &missing);
    out += missing ? std::string("?") : one;
    if (missing && lost != nullptr) ++*lost;
    i += length;
  }
  return out;
}

std::optional<std::string> Encoding::decode(std::string_view bytes) {
  if (from_ == kSame) {
    if (!isvalidutf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  if (from_ == kNone) return std::nullopt;
  const UINT codepage = static_cast<UINT>(from_);
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return narrow(wide);
}

std::string systemtext(std::string_view bytes) {
  // A message cut off to fit a buffer may end in part of a character.
  for (size_t cut = 0; cut < 4 && cut < bytes.size(); ++cut) {
    if (std::optional<std::string> text =
            crtencoding().decode(bytes.substr(0, bytes.size() - cut))) {
      return *text;
    }
  }
  return validutf8(bytes);
}

bool isconsoleoutput() { return streams().output.console; }

bool isconsoleinput() { return streams().input.console; }

Outcome writeconsole(std::string_view utf8) {
  if (DWORD error = writetext(streams().output, utf8)) return failedwith(error);
  return Outcome{};
}

void writeerror(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  writetext(streams().error, line);
}

Line readline() {
  HANDLE in = streams().input.handle;
  if (streams().input.console) return readconsoleline(in);
  const Line end{Line::kEnd, {}, {}, {}};
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return interrupted() ? Line{Line::kInterrupted, {}, {}, {}} : end;
  }
  DWORD error = 0;
  for (;;) {
    const size_t newline = pending.find('\n');
    if (newline != std::string::npos) {
      std::string bytes = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (interrupted()) return Line{Line::kInterrupted, {}, {}, {}};
      return textline(std::move(bytes), localencoding());
    }
    if (interrupted()) return Line{Line::kInterrupted, {}, {}, {}};
    if (!readmore(in, error)) {
      if (error != 0)
        return Line{Line::kFailed, {}, {}, errortext(error), static_cast<long>(error)};
      if (interrupted()) return Line{Line::kInterrupted, {}, {}, {}};
      if (pending.empty()) return end;
      std::string bytes;
      bytes.swap(pending);
      return textline(std::move(bytes), localencoding());
    }
  }
}

namespace {
std::optional<std::wstring> savedtitle;  // the console's title before showtitle()
}  // namespace

void showtitle(std::string_view title) {
  if (!streams().error.console) return;
  if (!savedtitle) {
    wchar_t old[1024] = {};
    GetConsoleTitleW(old, 1024);
    savedtitle = old;
  }
  SetConsoleTitleW(widen(showcontrols(title)).c_str());
}

void restoretitle() {
  if (!savedtitle) return;
  SetConsoleTitleW(savedtitle->c_str());
  savedtitle.reset();
}

std::string waitinginput() {
  if (!streams().input.console) return std::string();
  // The rest of a paste waits in the console's input as key presses, which
  // the reading of a line has not taken yet.
  HANDLE in = streams().input.handle;
  std::wstring wide;
  while (WaitForSingleObject(in, kPasteMilliseconds) == WAIT_OBJECT_0) {
    INPUT_RECORD records[256];
    DWORD got = 0;
    if (!ReadConsoleInputW(in, records, 256, &got) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      if (records[i].EventType != KEY_EVENT || !key.bKeyDown || key.uChar.UnicodeChar == 0) {
        continue;
      }
      const wchar_t c = key.uChar.UnicodeChar == L'\r' ? L'\n' : key.uChar.UnicodeChar;
      wide.append(key.wRepeatCount == 0 ? 1 : key.wRepeatCount, c);
    }
  }
  return narrow(wide, true).value_or(std::string());
}

void echoinput(bool on) {
  HANDLE in = streams().input.handle;
  DWORD mode = 0;
  if (!streams().input.console || !GetConsoleMode(in, &mode)) return;
  const DWORD echo = ENABLE_ECHO_INPUT;
  SetConsoleMode(in, on ? mode | echo : mode & ~echo);
}

std::string_view lineend() { return "\r\n"; }

LineFile::LineFile() : encoding_(&fileencoding()) {}

bool LineFile::inutf8() const { return encoding_ != &localencoding(); }

TextEncoding systemencoding() {
  return TextEncoding{TextEncoding::kCodePage, localencoding().name(), localencoding().canencode()};
}

Outcome LineFile::create(const char* name) {
  // Others may read the file while it grows, as they may on POSIX.
  const std::wstring wide = widen(name);
  ScopedHandle handle = openemptied(wide, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!handle.isvalid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY) {
      return Outcome{Outcome::kReadOnly, errortext(error), static_cast<long>(error)};
    }
    return Outcome{Outcome::kFailed, errortext(error), static_cast<long>(error)};
  }
  markfrominternet(wide);
  handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  size_ = 0;
  if (inutf8()) {
    // Notepad, and what else a user opens the file with, takes a file
    // without this mark for the code page's text.
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (DWORD error = writebytes(reinterpret_cast<HANDLE>(handle_), kMark)) {
      return failedwith(error);
    }
    size_ = kMark.size();
  }
  return Outcome{};
}

Outcome LineFile::write(std::string_view utf8) {
  std::uint64_t lost = 0;
  const std::string line = fileline(*encoding_, utf8, &lost);
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (DWORD error = writebytes(handle, line)) {
    // A disk that filled up part way through the line: take the part back
    // out, so that the file still ends with the last whole line.
    LARGE_INTEGER whole;
    whole.QuadPart = static_cast<LONGLONG>(size_);
    if (SetFilePointerEx(handle, whole, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
    return failedwith(error);
  }
  size_ += line.size();
  lost_ += lost;
  return Outcome{};
}

Outcome LineFile::close() {
  ScopedHandle handle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!handle.close()) {
    const DWORD error = GetLastError();
    return Outcome{Outcome::kFailed, errortext(error), static_cast<long>(error)};
  }
  return Outcome{};
}

}  // namespace ebooklist
