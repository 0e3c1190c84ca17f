// What the Windows platform's sources share among themselves: UTF-8 to and
// from the UTF-16 of Windows' calls. Not part of the platform interface.

#ifndef EBOOKLIST_PLATFORM_WIN32_H_
#define EBOOKLIST_PLATFORM_WIN32_H_

#include <optional>
#include <string>
#include <string_view>

namespace ebooklist {

std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nothing when `wide` holds a lone surrogate, unless
// `lossy`, which writes U+FFFD for it.
std::optional<std::string> narrow(std::wstring_view wide, bool lossy = false);

}  // namespace ebooklist

#endif  // EBOOKLIST_PLATFORM_WIN32_H_
