// The command line: help, version, usage errors and a convert batch over a folder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "classify/classify.h"
#include "classify/classify_cli.h"
#include "convert/conversion.h"
#include "convert/convert_cli.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

// Takes the window system away from the programs this test starts, and gives
// it back when the test ends.
class NoDisplay {
public:
    // Copies each value before taking the variable away, because a pointer from getenv may not
    // outlive a change to the environment. nullopt records a variable that was not set, which an
    // empty string could not tell from one set to "".
    NoDisplay() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            test::setEnv(name, nullptr);
        }
    }
    // Puts back just the variables that had a value; one that was unset before is still unset now.
    // As a destructor it also runs when a failed ASSERT leaves the test early.
    ~NoDisplay() {
        for (const auto& [name, value] : saved_)
            if (value) test::setEnv(name, value->c_str());
    }

private:
    // saved_ keeps these pointers instead of copies of the names, which holds because they point
    // to string literals.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The command words of the README's command list ("kestrow [--program-folder
// DIR] convert ..." gives "convert").
std::vector<std::string> readmeCommands() {
    std::istringstream readme(test::readFile(std::string(KESTROW_SOURCE_DIR) + "/README.md"));
    // The four leading spaces belong to the match, so a line of the list with another indent is
    // not counted.
    const std::string prefix = "    kestrow [--program-folder DIR] ";
    std::vector<std::string> commands;
    // The prefix is 35 characters long. In "    kestrow [--program-folder DIR] convert SOURCE" the
    // next space is at 42, so substr takes 42 - 35 = 7 characters, "convert". For a word that ends
    // its line, find gives npos and substr stops at the end of the line. A further space right
    // after the prefix marks a line that names no command.
    for (std::string line; std::getline(readme, line);)
        if (line.rfind(prefix, 0) == 0 && line[prefix.size()] != ' ')
            commands.push_back(
                line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    return commands;
}

TEST(CommandLineTest, HelpListsEveryCommandOfTheReadmeWithoutADisplay) {
    NoDisplay noDisplay;
    const auto commands = readmeCommands();
    // With an empty list the loops below would pass without checking anything. The first word
    // being "convert" shows that the prefix still fits the README.
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "convert");
    for (const char* flag : {"--help", "-h"}) {
        auto r = test::runProgram({test::kestrowExe(), flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        // A complaint about the missing display would show up here even if the exit code stayed 0.
        EXPECT_EQ(r.err, "") << flag;
        for (const auto& c : commands)
            EXPECT_NE(r.out.find("kestrow [--program-folder DIR] " + c), std::string::npos)
                << flag << ' ' << c;
    }
    // After a command word: that command's usage alone.
    for (const auto& c : commands) {
        auto r = test::runProgram({test::kestrowExe(), c, "--help"});
        EXPECT_EQ(r.exitCode, 0) << c;
        // rfind with position 0 looks at the start of the text alone, so this is a starts-with
        // test.
        EXPECT_EQ(r.out.rfind("usage: kestrow [--program-folder DIR] " + c, 0), 0u) << r.out;
        // The first newline is also the last character, so the output is one line. Empty output
        // would satisfy this too, as 0 - 1 wraps round to npos, but the line above fails on it.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    }
}

// kestrow --help as a user whose LANG is lang sees it (on Windows the
// language is the system's, whatever LANG says).
std::string helpIn(const char* lang) {
#ifdef _WIN32
    (void)lang;
    return test::runProgram({test::kestrowExe(), "--help"}).out;
#else
    // The values are copied since the calls below may invalidate getenv's pointers. LC_ALL
    // outranks LC_MESSAGES, which outranks LANG, so the first two must go for lang to decide the
    // language.
    const std::string before = std::getenv("LANG") ? std::getenv("LANG") : "";
    const std::string all = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
    const std::string messages = std::getenv("LC_MESSAGES") ? std::getenv("LC_MESSAGES") : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", lang, 1);
    // The child takes its environment when it starts, so the run has to come between the changes
    // and their undoing.
    std::string out = test::runProgram({test::kestrowExe(), "--help"}).out;
    ::setenv("LANG", before.c_str(), 1);
    // Locale lookup treats an empty variable like an unset one, so a variable that was either
    // stays unset here.
    if (!all.empty()) ::setenv("LC_ALL", all.c_str(), 1);
    if (!messages.empty()) ::setenv("LC_MESSAGES", messages.c_str(), 1);
    return out;
#endif
}

// The help speaks Chinese to a Chinese user, English to any other; the
// commands and options it lists are the same.
TEST(CommandLineTest, HelpIsInTheUsersLanguage) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so on Windows the lines below are compiled but not run.
    GTEST_SKIP() << "Windows takes the language from the system, not from LANG";
#endif
    const std::string english = helpIn("C.UTF-8");
    const std::string chinese = helpIn("zh_CN.UTF-8");
    EXPECT_NE(english.find("\nCommands:\n"), std::string::npos) << english;
    EXPECT_EQ(english.find("命令："), std::string::npos);
    EXPECT_EQ(chinese.rfind("用法：", 0), 0u) << chinese;
    EXPECT_NE(chinese.find("\n命令：\n"), std::string::npos) << chinese;
    EXPECT_NE(chinese.find("退出码"), std::string::npos);
    EXPECT_EQ(chinese.find("Commands:"), std::string::npos);
    // A letter or digit must follow the two dashes, so a bare "--" is not taken for an option.
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    // Collects into a set, so the order of the options and how often a text repeats one make no
    // difference. The iterator refers to both text and option instead of copying them, so both
    // must outlive the loop.
    auto options = [&](const std::string& text) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
            found.insert(it->str());
        return found;
    };
    EXPECT_EQ(options(english), options(chinese));
    // Another English locale has to give the same text byte for byte, not merely the same options.
    EXPECT_EQ(helpIn("en_GB.UTF-8"), english);
}

// The usage texts, the README and the manual page name every option of the
// conversion's table and every duplicate mode of the classification.
TEST(CommandLineTest, UsageReadmeAndManualNameEveryOption) {
    const std::string readme = test::readFile(std::string(KESTROW_SOURCE_DIR) + "/README.md");
    const std::string manual =
        test::readFile(std::string(KESTROW_SOURCE_DIR) + "/data/man/kestrow.1.in");
    const std::string chineseManual =
        test::readFile(std::string(KESTROW_SOURCE_DIR) + "/data/man/zh_CN/kestrow.1.in");
    // Stops at an empty text, which would otherwise be reported below as one missing name after
    // another.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(chineseManual.empty());
    // The manual writes each "-" as "\-".
    auto roff = [](const std::string& text) {
        // "--archives" becomes "\-\-archives".
        std::string out;
        for (char c : text) {
            if (c == '-') out += '\\';
            out += c;
        }
        return out;
    };
    // The word stands alone: "--archives" is not found in "--archives-x".
    auto names = [](const std::string& text, const std::string& word) {
        // The backslash counts as part of a word because it starts the manual's "\-". The cast is
        // needed since isalnum is undefined for negative values, which the bytes of Chinese text
        // are where char is signed.
        auto inWord = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '\\';
        };
        // A rejected hit does not end the search. In "--archives-x --archives" the hit at 0 ends
        // before a "-" and is passed over; the one at 13 ends the text and counts.
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const auto end = at + word.size();
            // The tests for the start and end of the text come first, so no character outside it
            // is looked at.
            if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end])))
                return true;
        }
        return false;
    };
    const std::string convertUsage = convert::kConvertUsage;
    for (const auto& row : convert::kConversionOptionRows) {
        // The brackets do the work of names() here: "[--archives]" is not found in
        // "[--archives-x]".
        EXPECT_NE(convertUsage.find(std::string("[") + row.flag + "]"), std::string::npos)
            << row.flag;
        EXPECT_TRUE(names(readme, row.flag)) << "README: " << row.flag;
        EXPECT_TRUE(names(manual, roff(row.flag))) << "manual: " << row.flag;
        EXPECT_TRUE(names(chineseManual, roff(row.flag))) << "zh_CN manual: " << row.flag;
    }
    const std::string classifyUsage = classify::kClassifyUsage;
    for (const auto& row : classify::kDuplicateModeRows) {
        EXPECT_TRUE(names(classifyUsage, row.word)) << row.word;
        EXPECT_TRUE(names(readme, row.word)) << "README: " << row.word;
        // The mode words are looked up without roff(), so a word with a dash would have to stand
        // in the manual unescaped.
        EXPECT_TRUE(names(manual, row.word)) << "manual: " << row.word;
        EXPECT_TRUE(names(chineseManual, row.word)) << "zh_CN manual: " << row.word;
    }
    // Every command and option the help shows (in either language), the
    // README and both manual pages describe.
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    // This goes the other way round from the loops above: it starts from what the help prints, so
    // an option that is in neither table is checked as well. SCOPED_TRACE adds the language to
    // each failure.
    for (const char* lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(lang);
        const std::string help = helpIn(lang);
        // Makes sure there is help text to search; the loop over an empty one would pass.
        ASSERT_NE(help.find("--program-folder"), std::string::npos) << help;
        for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
            EXPECT_TRUE(names(readme, it->str())) << "README: " << it->str();
            EXPECT_TRUE(names(manual, roff(it->str()))) << "manual: " << it->str();
            EXPECT_TRUE(names(chineseManual, roff(it->str()))) << "zh_CN manual: " << it->str();
        }
    }
    // The tuples hold pointers so that the pages are not copied.
    for (const auto& [page, commandsFrom, commandsTo] :
         {std::tuple{&manual, ".SH COMMANDS", ".SH OPTIONS"},
          std::tuple{&chineseManual, ".SH 命令", ".SH 选项"}}) {
        const auto from = page->find(commandsFrom);
        ASSERT_NE(from, std::string::npos);
        // Cuts out the commands section, so a word set in bold under the options does not count as
        // a command's entry. If the closing heading were missing, the cut would run to the end of
        // the page.
        const std::string commands = page->substr(from, page->find(commandsTo) - from);
        for (const auto& command : readmeCommands()) {
            const std::string entry = "\n.B " + roff(command);
            const auto at = commands.find(entry);
            // The character after the entry shows whether the word ends there: ".B check" must not
            // be satisfied by ".B checksum". An entry at the very end of the section reads the
            // string's terminating '\0', which fails like a missing entry.
            const char next = at == std::string::npos ? '\0' : commands[at + entry.size()];
            EXPECT_TRUE(next == ' ' || next == '\n') << commandsFrom << ": " << command;
        }
    }
}

TEST(CommandLineTest, VersionPrintsTheProjectVersionWithoutADisplay) {
    NoDisplay noDisplay;
    std::smatch m;
    // Held in a named string because the match results in m point into it.
    const std::string cmake = test::readFile(std::string(KESTROW_SOURCE_DIR) + "/CMakeLists.txt");
    // The version is taken from the project line of CMakeLists.txt, so raising it there needs no
    // change here. ASSERT, since m[1] holds nothing without a match.
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(Kestrow VERSION ([0-9.]+))")));
    auto r = test::runProgram({test::kestrowExe(), "--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "kestrow " + m[1].str() + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLineTest, UsageErrorsExitTwoWithAMessageOnStderr) {
    test::TempDir dir;
    // The folder given exists, so each case fails for the form of its arguments and not for a
    // missing path. In the last one "--" ends the options, which makes "--help" an extra word and
    // no request for help.
    const std::vector<std::vector<std::string>> cases = {
        {"convert"},
        {"convert", dir.path()},
        {"convert", dir.path(), dir.path(), "--no-such-flag"},
        {"convert", dir.path(), dir.path(), "--patch"},
        {"convert", dir.path(), dir.path(), "extra"},
        {"no-such-command"},
        {"--program-folder"},
        {"--versio"},
        {"convert", dir.path(), dir.path(), "--", "--help"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test::kestrowExe()};
        argv.insert(argv.end(), c.begin(), c.end());
        auto r = test::runProgram(argv);
        // 2 is kept for usage errors; a well-formed command that cannot run exits with 1, as the
        // next test checks.
        EXPECT_EQ(r.exitCode, 2) << c.back();
        EXPECT_FALSE(r.err.empty()) << c.back();
        EXPECT_EQ(r.out, "") << c.back();
    }
}

// Every command that takes a SOURCE or FOLDER says so when it names nothing
// and exits with 1, as --help says, doing nothing.
TEST(CommandLineTest, ASourceOrFolderThatNamesNothingExitsOne) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    // The save folder does exist, so the missing source is the one thing wrong with each command.
    const std::string save = dir.mkdir("save");
    const std::string missing = dir / "missing";
    const std::vector<std::string> cases[] = {
        {"convert", missing, save, "--background"},
        {"classify", missing, save},
        {"titles", missing},
        {"scan", missing},
        {"check", missing, "--archives"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test::kestrowExe(), "--program-folder", app};
        argv.insert(argv.end(), c.begin(), c.end());
        auto r = test::runProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << c[0];
        // Compares the whole of stderr, so a second message would fail as well. The path is passed
        // through displayPath because that is the form the program prints.
        EXPECT_EQ(r.err, "kestrow " + c[0] + ": 找不到 " + platform::displayPath(missing) + "\n")
            << c[0];
        EXPECT_EQ(r.out, "") << c[0];
    }
    // convert and classify were both given this folder; neither may have created anything in it
    // before failing.
    EXPECT_TRUE(test::listTree(save).empty());
    const auto help = test::runProgram({test::kestrowExe(), "--help"});
    // The newline in the search text is the help's own line break, so wrapping that paragraph
    // differently breaks this check.
    EXPECT_NE(help.out.find("1 the command could not run (its SOURCE or FOLDER\nnames nothing"),
              std::string::npos)
        << help.out;
}

TEST(CommandLineTest, ConvertPrintsTheWindowsTextsAndDoesNotStoreFolders) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    // Read before the first run and compared after it, to show that converting leaves the program
    // folder's Ver.ini alone.
    std::string before = test::readFile(app + "/bin/Ver.ini");
    // The one file is no package, so the batch finds 0 of 0 and still succeeds with exit code 0.
    dir.write("src/a.txt", "x");
    dir.mkdir("save");

    auto r = test::runProgram(
        {test::kestrowExe(), "--program-folder", app, "convert", dir / "src", dir / "save"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "完成数/总数:0/0\n0 个vpk处理完成\n");
    EXPECT_EQ(test::readFile(app + "/bin/Ver.ini"), before);

    // An empty SOURCE is still an argument, so this is the command failing with 1 and not a usage
    // error with 2.
    r = test::runProgram(
        {test::kestrowExe(), "--program-folder", app, "convert", "", dir / "save"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kestrow convert: 路径为空\n");

    // Here SOURCE is the file itself and not its folder. The expected text begins with a space.
    r = test::runProgram(
        {test::kestrowExe(), "--program-folder", app, "convert", dir / "src/a.txt", dir / "save"});
    EXPECT_EQ(r.out, " 不是vpk文件\n");
}

}  // namespace
}  // namespace kestrow::app
