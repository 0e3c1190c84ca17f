// The platform interface, through what it does the same on every platform.

#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform-text.h"

namespace ebooklist {
namespace {

namespace fs = std::filesystem;

TEST(EncodeText, WritesOneQuestionMarkForEachCharacterTheEncodingCannotHold) {
  const std::string text = "中 é € 😀 ก “q” ﬁ";
  EXPECT_EQ(text, encodetext("UTF-8", text));
  // No look-alikes: ﬁ is not written as "fi", nor 😀 as two marks.
  EXPECT_EQ("\xD6\xD0 \xA8\xA6 \x80 ? ? \xA1\xB0q\xA1\xB1 ?", encodetext("GBK", text));
  std::uint64_t lost = 1;
  encodetext("GBK", text, &lost);
  EXPECT_EQ(4u, lost);  // three added to what was there
  const std::string big(10000, 'x');
  EXPECT_EQ(big + "?", encodetext("GBK", big + "😀"));
  EXPECT_EQ("", encodetext("GBK", ""));
}

// GB18030 holds every character. (Not every system that runs the tests knows
// it: Wine, for one, has no code page 54936.)
TEST(EncodeText, GB18030HoldsEveryCharacter) {
  if (!decodetext("GB18030", "a")) {
    GTEST_SKIP() << "this system cannot convert to GB18030 (Wine has no code page 54936)";
  }
  EXPECT_EQ("\xD6\xD0 \xA8\xA6 \xA2\xE3 \x94\x39\xFC\x36", encodetext("GB18030", "中 é € 😀"));
  EXPECT_EQ("😀", decodetext("GB18030", "\x94\x39\xFC\x36"));
}

TEST(DecodeText, GivesUtf8OrNothingForInvalidText) {
  EXPECT_EQ("中文 a", decodetext("GBK", "\xD6\xD0\xCE\xC4 a"));
  EXPECT_EQ("中", decodetext("UTF-8", "中"));
  EXPECT_EQ(std::nullopt, decodetext("UTF-8", "\xD6\xD0"));
  EXPECT_EQ(std::nullopt, decodetext("GBK", "\xD6"));  // cut short
  EXPECT_EQ(std::nullopt, decodetext("GBK", "\xFF\xFF"));
}

// One Encoding converts text after text, each from the encoding's initial
// state and back to it: a text that ends shifted (ISO-2022-JP's ESC $ B, into
// two-byte JIS X 0208) or fails part way leaves nothing for the next.
TEST(Encoding, ConvertsEachTextFromTheInitialState) {
  Encoding jis("ISO-2022-JP");
  if (!jis.canencode()) GTEST_SKIP() << "this system cannot convert to ISO-2022-JP";
  EXPECT_EQ("", jis.decode("\x1b$B"));
  EXPECT_EQ("AB", jis.decode("AB"));               // not 疎, "AB" read as JIS X 0208
  EXPECT_EQ(std::nullopt, jis.decode("\x1b$BC"));  // cut short in the middle of 中
  EXPECT_EQ("AB", jis.decode("AB"));
  EXPECT_EQ("\x1b$BCf\x1b(B", jis.encode("中"));  // back to ASCII at its end
  EXPECT_EQ("AB", jis.encode("AB"));
}

// Chinese written in a set without it comes out as "?", which is no use.
TEST(Encoding, HoldsChineseOnlyWhereItComesOutWhole) {
  for (const char* codeset : {"UTF-8", "GBK"}) {
    Encoding encoding(codeset);
    EXPECT_TRUE(holdschinese(encoding)) << codeset;
  }
  Encoding latin("CP1252");
  ASSERT_TRUE(latin.canencode());
  EXPECT_FALSE(holdschinese(latin));
}

// A set that this system cannot convert to says so, rather than turning every
// text into nothing.
TEST(Encoding, TellsASetItCannotConvertTo) {
  Encoding unknown("CP99999");
  EXPECT_FALSE(unknown.canencode());
  EXPECT_EQ(std::nullopt, unknown.encode("a"));
}

// The system's words cut off to fit a buffer, in the middle of a character:
// the whole characters before it. On POSIX systems the C library writes them
// in the local encoding; on Windows in the code page that startprocess()
// gives the C library, which a unit test does not run.
#ifndef _WIN32
TEST(SystemText, DropsACharacterCutOffAtTheEnd) {
  if (!holdschinese(localencoding())) GTEST_SKIP() << "the local encoding holds no Chinese";
  const std::optional<std::string> bytes = localencoding().encode("拒绝连接");
  ASSERT_TRUE(bytes);
  EXPECT_EQ("拒绝连", systemtext(std::string_view(*bytes).substr(0, bytes->size() - 1)));
}
#endif

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// In a directory whose name is not ASCII: file names go through as UTF-8.
TEST(LineFile, CreatesOrEmptiesAndAppendsWholeLines) {
  const fs::path dir = fs::temp_directory_path() / fs::u8path("platform_test.目录");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "ebook.bat";
  std::ofstream(path) << "an earlier listing\n";
  const std::string name = reinterpret_cast<const char*>(path.u8string().c_str());

  LineFile file;
  EXPECT_EQ(Outcome::kDone, file.create(name.c_str()).kind);
  EXPECT_EQ("", contents(path));
  const std::string text = "第1页......";
  const std::string line = *encodetext(localcodeset(), text) + std::string(lineend());
  EXPECT_EQ(Outcome::kDone, file.write(text).kind);
  EXPECT_EQ(Outcome::kDone, file.write(text).kind);
  EXPECT_EQ(2 * line.size(), file.size());
  EXPECT_EQ(line + line, contents(path));  // on disk before the file is closed
  EXPECT_EQ(Outcome::kDone, file.close().kind);
  EXPECT_FALSE(file.isopen());

  fs::remove(path);
  fs::create_directory(path);
  const Outcome why = file.create(name.c_str());
  ASSERT_EQ(Outcome::kFailed, why.kind);
  EXPECT_FALSE(why.reason.empty());
  EXPECT_FALSE(file.isopen());
  fs::remove_all(dir);
}

TEST(Settings, ReadsTheEnvironmentAndChecksFiles) {
  EXPECT_EQ(std::nullopt, getsetting("EBOOKLIST_NEVER_SET_ANYWHERE"));
  EXPECT_TRUE(getsetting("PATH").has_value());
  EXPECT_FALSE(readablefile("no such file, surely"));
  const fs::path file = fs::temp_directory_path() / fs::u8path("platform_test.证书.pem");
  std::ofstream(file) << "x";
  EXPECT_TRUE(readablefile(reinterpret_cast<const char*>(file.u8string().c_str())));
  fs::remove(file);
}

}  // namespace
}  // namespace ebooklist
