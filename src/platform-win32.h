// What the Windows platform's sources share among themselves: UTF-8 to and
// from the UTF-16 of Windows' calls, the event that Ctrl-C sets, and the
// holder of a handle. Not part of the platform interface; windows.h comes
// before it.

#ifndef EBOOKLIST_PLATFORM_WIN32_H_
#define EBOOKLIST_PLATFORM_WIN32_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ebooklist {

// Owns one HANDLE and closes it when it goes, on every path; nullptr and
// INVALID_HANDLE_VALUE own nothing.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool isvalid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up, unclosed, to whoever takes it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle now; false when the system says it could not.
  bool close() {
    if (!isvalid()) return true;
    return CloseHandle(release()) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The event that Ctrl-C sets (manual reset), once startprocess() has made
// it; nullptr before.
HANDLE interrupthandle();

std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nothing when `wide` holds a lone surrogate, unless
// `lossy`, which writes U+FFFD for it.
std::optional<std::string> narrow(std::wstring_view wide, bool lossy = false);

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_WIN32_H_
