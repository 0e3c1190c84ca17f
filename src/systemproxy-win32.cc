// The system's proxy on Windows, as WinHTTP reads the current user's
// settings (those of Internet Options): the static proxy and its bypass
// list, and a PAC script or automatic detection, run on a thread of its own
// so that its wait overlaps the questions of the run.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform-win32.h"
#include "platform.h"

namespace ebooklist {

namespace {

// A string that WinHTTP allocated, as UTF-8, freed.
std::string takewinhttp(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string utf8 = narrow(text, true).value_or(std::string());
  GlobalFree(text);
  return utf8;
}

// How long a PAC script or automatic detection may take, from the start of
// the look-up, before the static proxy stands: a network without automatic
// configuration must not hold up every run.
constexpr ULONGLONG kAutomaticMilliseconds = 5000;

// A run of automatic proxy configuration for one URL, on a thread of its
// own. A run that takes too long is left to itself, with this, which it
// alone frees then.
struct Automatic {
  std::wstring url;
  std::wstring pacurl;  // empty: automatic detection
  std::atomic<bool> abandoned{false};
  bool found = false;  // the script gave an answer: `list`, or direct when empty
  std::string list;
};

DWORD WINAPI runautomatic(void* data) {
  auto* job = static_cast<Automatic*>(data);
  HINTERNET session = WinHttpOpen(L"ebooklist", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) {
    const int wait = static_cast<int>(kAutomaticMilliseconds);
    WinHttpSetTimeouts(session, wait, wait, wait, wait);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!job->pacurl.empty()) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = job->pacurl.c_str();
    } else {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session, job->url.c_str(), &options, &info)) {
      job->found = true;
      std::string list = takewinhttp(info.lpszProxy);
      takewinhttp(info.lpszProxyBypass);
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) job->list = std::move(list);
    }
    WinHttpCloseHandle(session);
  }
  if (job->abandoned.exchange(true)) delete job;
  return 0;
}

// The look-up of the run, from startsystemproxy() to systemproxy(), on the
// main thread; only `job` is shared, with its thread, until it is taken.
struct Lookup {
  bool started = false;
  std::string fixed;
  std::string bypass;
  Automatic* job = nullptr;
  ScopedHandle thread;
  ULONGLONG startedat = 0;
};
Lookup lookup;

}  // namespace

void startsystemproxy(const std::string& url) {
  lookup = Lookup{};
  lookup.started = true;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  lookup.fixed = takewinhttp(config.lpszProxy);
  lookup.bypass = takewinhttp(config.lpszProxyBypass);
  std::wstring pacurl;
  if (config.lpszAutoConfigUrl != nullptr) {
    pacurl = config.lpszAutoConfigUrl;
    GlobalFree(config.lpszAutoConfigUrl);
  }
  if (!config.fAutoDetect && pacurl.empty()) return;
  auto* job = new Automatic;
  job->url = widen(url);
  job->pacurl = pacurl;
  lookup.startedat = GetTickCount64();
  lookup.thread = ScopedHandle(CreateThread(nullptr, 0, runautomatic, job, 0, nullptr));
  if (!lookup.thread.isvalid()) {
    delete job;
    return;
  }
  lookup.job = job;
}

SystemProxy systemproxy() {
  if (!lookup.started) return SystemProxy{};
  if (lookup.job != nullptr) {
    const ULONGLONG elapsed = GetTickCount64() - lookup.startedat;
    const DWORD wait = elapsed >= kAutomaticMilliseconds
                           ? 0
                           : static_cast<DWORD>(kAutomaticMilliseconds - elapsed);
    // Ctrl-C ends the wait: the request that follows sees it at once.
    const HANDLE interrupt = interrupthandle();
    if (interrupt != nullptr) {
      const HANDLE handles[] = {lookup.thread.get(), interrupt};
      WaitForMultipleObjects(2, handles, FALSE, wait);
    } else {
      WaitForSingleObject(lookup.thread.get(), wait);
    }
    lookup.thread.close();
    Automatic* job = std::exchange(lookup.job, nullptr);
    // Whichever of the two comes second frees the job.
    if (job->abandoned.exchange(true)) {
      const std::unique_ptr<Automatic> done(job);
      if (done->found && done->list.empty()) return SystemProxy{};  // the script says DIRECT
      if (done->found) return SystemProxy{SystemProxy::kAutomatic, done->list, std::string()};
    }
  }
  if (lookup.fixed.empty()) return SystemProxy{};
  return SystemProxy{SystemProxy::kStatic, lookup.fixed, lookup.bypass};
}

}  // namespace ebooklist
