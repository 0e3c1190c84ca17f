// What the Windows platform's sources share among themselves: UTF-8 to and
// from the UTF-16 of Windows' calls, and the event that Ctrl-C sets. Not part
// of the platform interface; windows.h comes before it.

#ifndef EBOOKLIST_PLATFORM_WIN32_H_
#define EBOOKLIST_PLATFORM_WIN32_H_

#include <optional>
#include <string>
#include <string_view>

namespace ebooklist {

// The event that Ctrl-C sets (manual reset), once startprocess() has made
// it; nullptr before.
HANDLE interrupthandle();

std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nothing when `wide` holds a lone surrogate, unless
// `lossy`, which writes U+FFFD for it.
std::optional<std::string> narrow(std::wstring_view wide, bool lossy = false);

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_WIN32_H_
