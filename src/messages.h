// The messages the program writes (failures, notes, the Enter wait), in the
// user's language: Simplified Chinese for a Chinese-speaking user, English
// otherwise. The English text is the key of each translation, as in any
// gettext catalogue (po/zh_CN.po). Variable parts are named placeholders,
// "{host}", which a translation keeps, in the same order; their values go in
// as they are, untranslated: host names, file names, numbers, settings'
// names and the system's own words.
//
// How the catalogue is found is the platform's business (translate() in
// platform.h): glibc's gettext on Linux, a copy built into the program on
// Windows. This module fills the placeholders, decides whether the
// environment asks for Chinese, and reads a compiled catalogue (.mo).

#ifndef EBOOKLIST_MESSAGES_H_
#define EBOOKLIST_MESSAGES_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ebooklist {

// A placeholder's name, without its braces, and its value.
using Value = std::pair<std::string_view, std::string_view>;

// The message `english` in the user's language, its placeholders filled in.
// `english` is a string literal, or a constant that msgkey() marks: the
// catalogue check (tests/catalogue_test.py, with xgettext) finds every
// message of the program by the calls of these two.
std::string msg(const char* english, std::initializer_list<Value> values = {});

// Marks the string literal `english` as a message where it is defined apart
// from the msg() call that translates it (gettext's gettext_noop).
constexpr const char* msgkey(const char* english) { return english; }

// `pattern` with each "{name}" of `values` replaced by its value; a value is
// not searched for placeholders again, and braces of any other kind stay.
std::string fill(std::string_view pattern, std::initializer_list<Value> values);

// The name of gettext's catalogue ("text domain"): its file is
// <locale directory>/zh_CN/LC_MESSAGES/ebooklist.mo.
inline constexpr char kTextDomain[] = "ebooklist";

// True when a language or locale name (as in LANGUAGE, LANG, or Windows'
// "zh-CN") names Chinese of any variant: zh, zh_CN.UTF-8, zh_TW, zh-Hans.
bool chinesename(std::string_view name);

// Whether POSIX environment variables ask for Chinese, read in gettext's
// order. The locale of the messages is the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty; when it is unset, "C" or "POSIX", the
// messages are English and LANGUAGE is not read (gettext's rule). Otherwise
// LANGUAGE, a list like "fr:zh_CN:en", is read first when set: its first
// Chinese or English entry decides (another language has no catalogue here,
// and is passed over), and none gives English. Without LANGUAGE the
// locale's name decides.
bool chineseenvironment(const char* language, const char* lcall, const char* lcmessages,
                        const char* lang);

// The translation of `english` in the compiled gettext catalogue `mo` (the
// bytes of a .mo file); nothing when it has none, or when `mo` is not a
// well-formed catalogue.
std::optional<std::string_view> findtranslation(std::string_view mo, std::string_view english);

}  // namespace ebooklist

#endif  // EBOOKLIST_MESSAGES_H_
