#include "listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "failure.h"
#include "platform.h"

namespace ebooklist {
namespace {

namespace fs = std::filesystem;

TEST(FileLines, NoSpacesAroundThePageNumberAndThreeBeforeTheTitle) {
  EXPECT_EQ("第2页......", filepageline(2));
  EXPECT_EQ("第-2页......", filepageline(-2));
  // The entity "&amp;" stays as given: the line functions do not decode titles.
  EXPECT_EQ("12345   《书 &amp; 名》.pdf", filebookline({"12345", "书 &amp; 名"}));
  // A full-width digit passes unchanged, and an empty title keeps its brackets.
  EXPECT_EQ("１   《》.pdf", filebookline({"１", ""}));
}

TEST(ConsoleLines, SpacesAroundThePageNumberAndNoneBeforeTheTitle) {
  EXPECT_EQ("第 2 页......", consolepageline(2));
  EXPECT_EQ("第 -2 页......", consolepageline(-2));
  EXPECT_EQ("１２《a &amp; b》.pdf", consolebookline({"１２", "a &amp; b"}, false));
  EXPECT_EQ("7《》.pdf", consolebookline({"7", ""}, true));
}

TEST(ConsoleLines, ATerminalSeesTitleControlsMadeVisible) {
  // ESC, BEL, CR and DEL become ^[, ^G, ^M and ^?, and C2 9B, the UTF-8 form of U+009B, becomes
  // <U+009B>. The tab, the no-break space (C2 A0) and the direction override U+202E (E2 80 AE)
  // pass unchanged.
  const Book book{"1", "\x1b]0;pwned\x07\tx\r\x7f\xc2\x9b\xc2\xa0中\xe2\x80\xae"};
  EXPECT_EQ("1《^[]0;pwned^G\tx^M^?<U+009B>\xc2\xa0中\xe2\x80\xae》.pdf",
            consolebookline(book, true));
  EXPECT_EQ("1《" + book.bookname + "》.pdf", consolebookline(book, false));
}

// Runs each test in a fresh temporary working directory.
class FileListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("listing_test." + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory first: removing the current one can fail, or strand the process in a
    // folder that is gone.
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  static std::string contents() {
    std::ifstream in("ebook.bat", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static Status failure(void (*step)(FileListing&)) { return failed(step).status; }
  // The listing is built inside the try, so a Failure from its constructor counts too; no Failure
  // gives kCompleted.
  static Failure failed(void (*step)(FileListing&)) {
    try {
      FileListing file;
      step(file);
    } catch (const Failure& failure) {
      return failure;
    }
    return Failure{kCompleted, ""};
  }
  // The bytes of a file that LineFile wrote `lines` to: the platform's
  // encoding and line ending.
  static std::string written(std::initializer_list<const char*> lines) {
    {
      LineFile file;
      file.create("expected.bat");
      for (const char* line : lines) file.write(line);
    }
    std::ifstream in("expected.bat", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path home_;
  fs::path dir_;
};

TEST_F(FileListingTest, EveryLineIsInTheFileAsSoonAsItIsListed) {
  // The temporary stream closes at the end of this statement, so the old text is on disk for
  // beginlisting() to clear.
  std::ofstream("ebook.bat") << "an earlier run's listing\n";
  FileListing file;
  file.beginlisting();
  EXPECT_EQ("", contents());
  file.listpage(1);
  file.listbook({"11", "甲"});
  EXPECT_EQ(written({"第1页......", "11   《甲》.pdf"}), contents());
  file.listpage(2);
  file.endlisting();
  EXPECT_EQ(written({"第1页......", "11   《甲》.pdf", "第2页......"}), contents());
}

TEST_F(FileListingTest, FailsWhenTheFileCannotBeCreatedOrWritten) {
  fs::create_directory("ebook.bat");
  const Failure notcreated = failed([](FileListing& file) { file.beginlisting(); });
  EXPECT_EQ(kLocalOutput, notcreated.status);
  // The folder it was meant for, the system's reason and the way out.
  const std::string in = "cannot create the listing file ebook.bat in " + workingfolder() + ": ";
  const std::string cure = "; run the program from a folder you can write to";
  EXPECT_EQ(0u, notcreated.message.find(in)) << notcreated.message;
  EXPECT_GT(notcreated.message.size(), in.size() + cure.size()) << notcreated.message;
  EXPECT_EQ(notcreated.message.size() - cure.size(), notcreated.message.rfind(cure))
      << notcreated.message;
  fs::remove("ebook.bat");

  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full, a device that is always full, on this system";
  }
  fs::create_symlink("/dev/full", "ebook.bat");
  EXPECT_EQ(kCompleted, failure([](FileListing& file) { file.beginlisting(); }));
  EXPECT_EQ(kLocalOutput, failure([](FileListing& file) {
              file.beginlisting();
              file.listpage(1);
            }));
}

// The system's words stand as they are; where it has none, its number.
TEST(SystemReason, TheSystemsWordsElseItsErrorNumber) {
  EXPECT_EQ("Access is denied", systemreason("Access is denied", 5));
  EXPECT_EQ("error 317", systemreason("", 317));
}

#ifndef _WIN32
// A working folder that is gone cannot be named: the message says what it
// can, without a folder.
TEST_F(FileListingTest, NamesNoFolderWhenTheWorkingFolderIsGone) {
  fs::remove(dir_);
  EXPECT_EQ(
      "cannot create the listing file ebook.bat: No such file or directory; run the program "
      "from a folder you can write to",
      failed([](FileListing& file) { file.beginlisting(); }).message);
}
#endif

}  // namespace
}  // namespace ebooklist
