// Text as this program handles it: UTF-8 throughout. Checking it, repairing
// it, stepping through it by code point, and making its control characters
// visible for a terminal. The conversions to and from the platform's own
// encodings (the locale's character set, the Windows code pages) sit behind
// the platform interface (platform.h), beside the rest of what differs there.

#ifndef EBOOKLIST_TEXT_H_
#define EBOOKLIST_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ebooklist {

// Replaces every maximal ill-formed subsequence of `bytes` (as Unicode
// defines it) with one U+FFFD; well-formed UTF-8 comes back unchanged.
std::string validutf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool isvalidutf8(std::string_view bytes);

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that cannot start one).
size_t utf8sequencelength(unsigned char lead);

// Writes `codepoint`, a Unicode scalar value, as UTF-8 into `bytes` (room
// for four); returns the length.
size_t encodeutf8(char32_t codepoint, char* bytes);

// Decodes the code point at `text[i]`, which must be well-formed UTF-8, and
// moves `i` past it.
char32_t nextcodepoint(std::string_view text, size_t& i);

// Writes every byte of `text` that `keep` refuses as "%" and two upper-case
// hexadecimal digits.
std::string escapebytes(std::string_view text, bool (*keep)(unsigned char byte));

// Writes C0 controls but TAB as ^X, DEL as ^? and C1 controls as <U+XXXX>, so
// that a title shown on a terminal cannot drive it.
std::string showcontrols(std::string_view utf8);

// Protocol text (header names, content-coding names) is compared in ASCII
// whatever the locale: A-Z folded to a-z, nothing else.
char asciilower(char c);
std::string asciilower(std::string_view text);
bool asciispace(char c);  // space, TAB, LF, VT, FF, CR

// `utf8` with the full-width forms of ASCII (U+FF01 to U+FF5E), as a Chinese
// input method types them in full-width mode, and the ideographic space
// (U+3000) read as the ASCII characters they stand for; the rest unchanged.
std::string halfwidth(std::string_view utf8);

}  // namespace ebooklist

#endif  // EBOOKLIST_TEXT_H_
