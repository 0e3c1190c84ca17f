#include "listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "failure.h"

namespace ebooklist {
namespace {

TEST(FileLines, NoSpacesAroundThePageNumberAndThreeBeforeTheTitle) {
  EXPECT_EQ("第2页......", filepageline(2));
  EXPECT_EQ("第-2页......", filepageline(-2));
  EXPECT_EQ("12345   《书 &amp; 名》.pdf", filebookline({"12345", "书 &amp; 名"}));
  EXPECT_EQ("１   《》.pdf", filebookline({"１", ""}));
}

TEST(Encoder, WritesAQuestionMarkForWhatTheSetCannotRepresent) {
  const std::string text = "中 é € 😀 ก “q” ﬁ";
  EXPECT_EQ(text, Encoder("UTF-8")(text));
  EXPECT_EQ("\xD6\xD0 \xA8\xA6 \x80 ? ? \xA1\xB0q\xA1\xB1 ?", Encoder("GBK")(text));
  EXPECT_EQ("\xD6\xD0 \xA8\xA6 \xA2\xE3 \x94\x39\xFC\x36", Encoder("GB18030")("中 é € 😀"));
  EXPECT_EQ("a ? b", Encoder("ANSI_X3.4-1968")("a 中 b"));
  const std::string big(10000, 'x');
  EXPECT_EQ(big + "?", Encoder("GBK")(big + "😀"));
}

// Runs each test in a fresh temporary working directory.
class FileListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/listing_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
    ASSERT_EQ(0, getcwd(home_, sizeof home_) == nullptr);
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, chdir(home_));
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  static std::string contents() {
    std::ifstream in("ebook.bat", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static Status failure(void (*step)(FileListing&)) {
    try {
      FileListing file;
      step(file);
    } catch (const Failure& failure) {
      return failure.status;
    }
    return kCompleted;
  }

  std::string dir_;
  char home_[4096];
};

TEST_F(FileListingTest, EveryLineIsInTheFileAsSoonAsItIsListed) {
  std::ofstream("ebook.bat") << "an earlier run's listing\n";
  FileListing file;
  file.beginlisting();
  EXPECT_EQ("", contents());
  file.listpage(1);
  file.listbook({"11", "甲"});
  EXPECT_EQ("第1页......\n11   《甲》.pdf\n", contents());
  file.listpage(2);
  file.endlisting();
  EXPECT_EQ("第1页......\n11   《甲》.pdf\n第2页......\n", contents());
}

TEST_F(FileListingTest, FailsWhenTheFileCannotBeCreatedOrWritten) {
  ASSERT_EQ(0, mkdir("ebook.bat", 0755));
  EXPECT_EQ(kLocalOutput, failure([](FileListing& file) { file.beginlisting(); }));
  ASSERT_EQ(0, rmdir("ebook.bat"));

  ASSERT_EQ(0, symlink("/dev/full", "ebook.bat"));
  EXPECT_EQ(kCompleted, failure([](FileListing& file) { file.beginlisting(); }));
  EXPECT_EQ(kLocalOutput, failure([](FileListing& file) {
              file.beginlisting();
              file.listpage(1);
            }));
}

}  // namespace
}  // namespace ebooklist
