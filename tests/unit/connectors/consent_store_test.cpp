/*
 * Checks that ConsentStore keeps each answer as "allowed", "denied" or "not-asked" in a JSON file
 * that a later store on the same path reads back. A forget call returns an answer to "not-asked",
 * is written through to the file and reaches every on_change listener with the name it changed. A
 * file that cannot be read as answers gives no answers at all, and a file that cannot be written
 * still keeps the answer in memory while set reports false.
 */
#include "bridge/consent_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::bridge {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder from mkdtemp, which replaces the XXXXXX in the buffer it is given,
// so pattern.data() must stay writable. The file sits one folder deeper, in "vesk", which does not
// exist yet, so the first set that returns true must have created it.
struct ConsentFile : ::testing::Test {
  ConsentFile() {
    std::string pattern = (fs::temp_directory_path() / "vesk-consent-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    file = dir / "vesk" / "consent.json";
  }
  // Removes the whole temporary tree, including any folder a test put in place of the file.
  ~ConsentFile() override { fs::remove_all(dir); }
  fs::path dir, file;
};

TEST_F(ConsentFile, AnswersOutliveTheRunAndForgettingAsksAgain) {
  {
    // The store lives in its own block, so it is gone before the second store reads the file.
    ConsentStore store(file);
    EXPECT_EQ(store.state("events"), "not-asked");
    EXPECT_TRUE(store.set("events", true));
    EXPECT_TRUE(store.set("location", false));
  }
  ConsentStore again(file);
  EXPECT_EQ(again.state("events"), "allowed");
  EXPECT_EQ(again.state("location"), "denied");
  EXPECT_EQ(again.state("reminders"), "not-asked");
  std::vector<std::string> changed;
  again.on_change([&](std::string_view what) { changed.emplace_back(what); });
  EXPECT_TRUE(again.forget("location"));
  // A separate store opened on the same path shows that forget reached the file and not only this
  // store's memory.
  EXPECT_EQ(ConsentStore(file).state("location"), "not-asked");
  // The listener registered after the reopen sees one change, named by its key, and nothing from
  // the earlier set calls.
  EXPECT_EQ(changed, (std::vector<std::string>{"location"}));
}

TEST_F(ConsentFile, ADamagedFileMeansNoAnswers) {
  // Three ways to damage the file: text that is not JSON, JSON that is not an object, and an
  // object whose values are not answers; in none of them does either name read as answered.
  for (const char* text : {"not json", R"(["allowed"])", R"({"events":true,"location":"maybe"})"}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    ConsentStore store(file);
    EXPECT_EQ(store.state("events"), "not-asked") << text;
    EXPECT_EQ(store.state("location"), "not-asked") << text;
  }
}

TEST_F(ConsentFile, AnUnwritableFileKeepsTheAnswerForThisRunAndSaysSo) {
  // With a folder where the file should be, writing fails, so set returns false while state still
  // reports the answer for the rest of the run.
  fs::create_directories(file);  // a folder where the file should be
  ConsentStore store(file);
  EXPECT_FALSE(store.set("events", true));
  EXPECT_EQ(store.state("events"), "allowed");
}

}  // namespace
}  // namespace vesk::bridge
