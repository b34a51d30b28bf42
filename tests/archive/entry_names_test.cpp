// The name rule over whole packages' lists: what lands on one file once the
// names are made plain, and what does not (a folder met again, the folders
// a file lies in, names that only look alike).
#include <gtest/gtest.h>

#include "archive/entry_names.h"

namespace kestrow::archive {
namespace {

struct Listed {
    const char* name;
    bool folder = false;
};

TEST(EntryNameRule, OnlyWhatLandsOnOneFileClashes) {
    struct Case {
        const char* what;
        std::vector<Listed> entries;
        const char* error;  // the first error, "" for none
    };
    const Case cases[] = {
        {"a folder met again", {{"data/", true}, {"data/", true}, {"data/a.bin"}}, ""},
        {"a folder entry after its files", {{"data/a.bin"}, {"data", true}}, ""},
        {"names that only begin alike", {{"data/a.bin"}, {"data/a.bin2"}, {"data/a"}}, ""},
        {"one file twice",
         {{"a.bin"}, {"b.bin"}, {"a.bin"}},
         "压缩包中有两个条目写到同一个文件：a.bin"},
        {"one file made plain",
         {{"data/a.bin"}, {"data//a.bin"}},
         "压缩包中有两个条目写到同一个文件：data//a.bin"},
        {"a folder where a file is", {{"a"}, {"a/", true}}, "条目既是文件又是文件夹：a"},
        {"a file where a folder is", {{"a/b/c"}, {"a/b"}}, "条目既是文件又是文件夹：a/b"},
        {"a file below a file", {{"a/b"}, {"a/b/c"}}, "条目既是文件又是文件夹：a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryNameRule rule;
        for (const auto& e : c.entries) rule.add(e.name, e.folder);
        EXPECT_EQ(rule.firstError(), c.error);
    }
}

// Warnings and errors are each kept once, errors first.
TEST(EntryNameRule, FindingsComeErrorsFirstEachOnce) {
    EntryNameRule rule;
    for (const char* name : {"CON", "/x", "b.", "/x"}) rule.add(name, false);
    const auto found = rule.findings();
    ASSERT_EQ(found.size(), 3u);
#ifdef _WIN32
    // Windows holds neither a device name nor a trailing dot: all three are
    // errors, in the order they were met.
    for (const auto& f : found) EXPECT_EQ(f.grade, install::Grade::Error);
    EXPECT_EQ(found[1].text, "不安全的条目名：/x（是绝对路径）");
#else
    EXPECT_EQ(found[0].grade, install::Grade::Error);
    EXPECT_EQ(found[0].text, "不安全的条目名：/x（是绝对路径）");
    EXPECT_EQ(found[1].grade, install::Grade::Warning);
    EXPECT_EQ(found[2].grade, install::Grade::Warning);
#endif
}

}  // namespace
}  // namespace kestrow::archive
