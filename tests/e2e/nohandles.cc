// A launcher for the Windows tests, run under Wine: "nohandles.exe WHICH
// COMMAND..." starts COMMAND without the standard handles that WHICH names
// ("in", "out" or "in,out"), NULL as a program started detached, or by a
// launcher that gives it no console, has them, and with this process's for
// the rest; waits for it and ends with its status (125 when it cannot start).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

// The first word of `line` and the rest after the spaces that follow it.
std::wstring takeword(std::wstring& line) {
  size_t end = line.empty() || line[0] != L'"' ? line.find(L' ') : line.find(L'"', 1);
  if (end != std::wstring::npos && line[0] == L'"') ++end;
  std::wstring word = line.substr(0, end);
  const size_t next = end == std::wstring::npos ? end : line.find_first_not_of(L' ', end);
  line = next == std::wstring::npos ? std::wstring() : line.substr(next);
  return word;
}

}  // namespace

int main() {
  std::wstring line = GetCommandLineW();
  takeword(line);  // this launcher's own name
  const std::wstring which = takeword(line);
  if (line.empty()) return 125;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  const bool noinput = which.find(L"in") != std::wstring::npos;
  const bool nooutput = which.find(L"out") != std::wstring::npos;
  startup.hStdInput = noinput ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nooutput ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Wine, busy, has been seen to fail a start now and then: one more try,
  // and then the reason on standard error, so that the test's failure
  // says it was the launcher's.
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process) != 0;
  }
  if (!started) {
    const std::string why =
        "nohandles: cannot start the program: error " + std::to_string(GetLastError()) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), why.data(), static_cast<DWORD>(why.size()), &written,
              nullptr);
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
