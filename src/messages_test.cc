#include "messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace ebooklist {
namespace {

TEST(Fill, PutsEachValueInPlaceOfItsNameOnceAndLeavesOtherBracesAlone) {
  EXPECT_EQ("request to h.example failed: {reason} of {x}",
            fill("request to {host} failed: {reason}",
                 {{"host", "h.example"}, {"reason", "{reason} of {x}"}}));
  EXPECT_EQ("第 3 至 5 页", fill("第 {first} 至 {last} 页", {{"last", "5"}, {"first", "3"}}));
  EXPECT_EQ("{unknown} {a b} { } {", fill("{unknown} {a b} { } {", {{"a", "x"}}));
  EXPECT_EQ("x{a", fill("{a}{a", {{"a", "x"}}));
  EXPECT_EQ("", fill("", {}));
}

TEST(ChineseName, TakesEveryVariantOfChineseAndNothingElse) {
  for (const char* name : {"zh", "zh_CN", "zh_CN.UTF-8", "zh_TW.Big5", "zh-Hans", "ZH_sg",
                           "zh_CN.GB18030@euro", "zh@latin"}) {
    EXPECT_TRUE(chinesename(name)) << name;
  }
  for (const char* name : {"", "z", "zhx", "zu_ZA", "en_US.UTF-8", "C", "POSIX", "xzh_CN"}) {
    EXPECT_FALSE(chinesename(name)) << name;
  }
}

// gettext's order: LC_ALL over LC_MESSAGES over LANG for the locale; then
// LANGUAGE over the locale, unless the locale is C.
TEST(ChineseEnvironment, ReadsTheVariablesInGettextsOrder) {
  struct Row {
    const char* language;
    const char* lcall;
    const char* lcmessages;
    const char* lang;
    bool chinese;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", true},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, "", "", "zh_CN.GBK", true},                     // empty counts as unset
      {nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", false},  // LC_MESSAGES over LANG
      {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", true},
      {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", false},  // LC_ALL over both
      {nullptr, "zh_SG.UTF-8", "en_US.UTF-8", nullptr, true},
      {"zh_CN", nullptr, nullptr, "en_US.UTF-8", true},  // LANGUAGE over the locale
      {"en", nullptr, nullptr, "zh_CN.UTF-8", false},
      {"fr:de:zh_TW", nullptr, nullptr, "en_US.UTF-8", true},  // no catalogue for fr, de
      {"fr:en_GB:zh", nullptr, nullptr, "zh_CN.UTF-8", false},
      {"en:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", false},
      {"fr", nullptr, nullptr, "zh_CN.UTF-8", false},
      {"", nullptr, nullptr, "zh_CN.UTF-8", true},  // empty LANGUAGE is unset
      {"zh_CN", nullptr, nullptr, nullptr, false},  // the C locale: LANGUAGE unread
      {"zh_CN", "C", nullptr, "zh_CN.UTF-8", false},
      {"zh_CN", nullptr, "POSIX", nullptr, false},
      {"zh_CN", nullptr, nullptr, "C.UTF-8", true},  // not the C locale
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.chinese, chineseenvironment(row.language, row.lcall, row.lcmessages, row.lang))
        << (row.language ? row.language : "-") << " " << (row.lcall ? row.lcall : "-") << " "
        << (row.lcmessages ? row.lcmessages : "-") << " " << (row.lang ? row.lang : "-");
  }
}

std::string catalogue() {
  std::ifstream file(EBOOKLIST_TEST_CATALOGUE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(FindTranslation, FindsEveryMessageOfTheCompiledCatalogueAndNoOther) {
  const std::string mo = catalogue();
  ASSERT_GT(mo.size(), 28u) << EBOOKLIST_TEST_CATALOGUE;
  EXPECT_EQ("已中断", findtranslation(mo, "interrupted"));
  EXPECT_EQ("按回车键关闭此窗口。", findtranslation(mo, "Press Enter to close this window."));
  // The first and the last of the sorted originals.
  EXPECT_EQ("CURL_CA_BUNDLE 所指的“{value}”不是可读取的文件",
            findtranslation(mo, "CURL_CA_BUNDLE \"{value}\" is not a readable file"));
  EXPECT_EQ("{text}；如果 SESSIONCOOKIE 已过期，请从浏览器复制一个新的",
            findtranslation(mo,
                            "{text}; if SESSIONCOOKIE has expired, copy a fresh one from "
                            "the browser"));
  EXPECT_EQ(std::nullopt, findtranslation(mo, "interrupted "));
  EXPECT_EQ(std::nullopt, findtranslation(mo, "Interrupted"));
  EXPECT_EQ(std::nullopt, findtranslation(mo, "zzz"));
  EXPECT_EQ(std::nullopt, findtranslation(mo, "\x01"));
}

// A damaged catalogue gives English, never a read outside it.
TEST(FindTranslation, GivesNothingFromADamagedCatalogue) {
  const std::string mo = catalogue();
  ASSERT_GT(mo.size(), 28u);
  EXPECT_EQ(std::nullopt, findtranslation("", "interrupted"));
  EXPECT_EQ(std::nullopt, findtranslation("not a catalogue at all, but long enough", "x"));
  for (size_t size = 0; size < mo.size(); size += 7) {
    const std::optional<std::string_view> found =
        findtranslation(std::string_view(mo).substr(0, size), "interrupted");
    if (found) {
      EXPECT_EQ("已中断", *found);
    }
  }
  std::string wrong = mo;
  wrong[11] = '\x7f';  // the number of messages, now far too many
  EXPECT_EQ(std::nullopt, findtranslation(wrong, "interrupted"));
  // msgfmt writes the translations in the order of their messages, so the
  // file ends with the translation of the last message in its table.
  const auto word = [&](size_t at) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
      value |= std::uint32_t{static_cast<unsigned char>(mo[at + i])} << (8 * i);
    return size_t{value};
  };
  const size_t last = word(12) + 8 * (word(8) - 1);  // the last message's length and offset
  const std::string lastmessage = mo.substr(word(last + 4), word(last));
  ASSERT_NE(std::nullopt, findtranslation(mo, lastmessage));
  std::string unended = mo;
  unended.back() = 'x';  // the last string's NUL
  EXPECT_EQ(std::nullopt, findtranslation(unended, lastmessage));
  // The same NUL cut off: the string would end one byte past the catalogue.
  EXPECT_EQ(std::nullopt,
            findtranslation(std::string_view(mo).substr(0, mo.size() - 1), lastmessage));
}

// A catalogue of one message and its translation, as msgfmt lays it out.
std::string onemessage(std::string_view original, std::string_view translation) {
  std::string mo;
  const auto put = [&](size_t value) {
    for (size_t i = 0; i < 4; ++i) mo += static_cast<char>(value >> (8 * i) & 0xff);
  };
  const size_t strings = 28 + 2 * 8;
  for (size_t word :
       {size_t{0x950412de}, size_t{0}, size_t{1}, size_t{28}, size_t{36}, size_t{0}, size_t{0},
        original.size(), strings, translation.size(), strings + original.size() + 1}) {
    put(word);
  }
  mo.append(original).append(1, '\0').append(translation).append(1, '\0');
  return mo;
}

// A message left untranslated, written with an empty translation, is English.
TEST(FindTranslation, TakesAnEmptyTranslationForNone) {
  EXPECT_EQ("已中断", findtranslation(onemessage("interrupted", "已中断"), "interrupted"));
  EXPECT_EQ(std::nullopt, findtranslation(onemessage("interrupted", ""), "interrupted"));
}

}  // namespace
}  // namespace ebooklist
