// File names with characters that 7-Zip reads as patterns ('?', '*', '[',
// '!', '@'), on both engines, each beside a plain name such a pattern would
// match: a package extracts its own content only, a folder added to a ZIP
// adds itself only, nothing beside them is touched and no staging or work
// folder stays.
#include <gtest/gtest.h>

#include <set>

#include "engines_fixture.h"

namespace kestrow::engines_test {
namespace {

// Each odd name stands beside "gB", which '?', '*' or "[B]" would match.
// Windows keeps '?' and '*' out of names: there the others are tried.
#ifdef _WIN32
const std::vector<std::string> kOddNames = {"g[B]", "!g", "@g", "g[!@]"};
#else
const std::vector<std::string> kOddNames = {"g?", "g*", "g[B]", "!g", "@g", "*", "g*?[!@]"};
#endif

std::vector<std::string> withParents(const std::vector<std::string>& paths) {
    std::set<std::string> all;
    for (std::string p : paths) {
        all.insert(p);
        for (auto cut = p.rfind('/'); cut != std::string::npos; cut = p.rfind('/')) {
            p.resize(cut);
            all.insert(p);
        }
    }
    return {all.begin(), all.end()};
}

TEST_P(Engines, ArchivesAndOutputFoldersAreTakenByTheirOwnNames) {
    input("gB.vpk", test::makeZip({{"sce_sys/param.sfo", "PSF-gB"}, {"b.txt", "B"}}));
    for (const auto& name : kOddNames)
        input(name + ".vpk", test::makeZip({{"sce_sys/param.sfo", "PSF-" + name}, {"own", name}}));
    tmp.write("save/gB/gB/keep.txt", "keep");
    const auto inputs = test::listTree(tmp / "in");

    // As the conversion extracts (SAVE/NAME/NAME) and probes (one file into
    // a folder of its own), and as the classification probes.
    std::vector<std::string> expected{"gB/gB/keep.txt"};
    for (const auto& name : kOddNames) {
        const std::string vpk = tmp / ("in/" + name + ".vpk");
        const std::string out = tmp / ("save/" + name + "/" + name);
        ASSERT_EQ(tool->extractAll(vpk, out, {}), Outcome::Ran) << name << tool->lastError();
        EXPECT_EQ(digested(test::treeFiles(out)),
                  (Files{{"own", name}, {"sce_sys/param.sfo", "PSF-" + name}}))
            << name;
        for (const char* file : {"/own", "/sce_sys/param.sfo"})
            expected.push_back(name + "/" + name + file);

        const std::string probe = tmp / ("probe/" + name);
        ASSERT_EQ(tool->extractOne(vpk, probe, "sce_sys/param.sfo", {}), Outcome::Ran) << name;
        EXPECT_EQ(digested(test::treeFiles(probe)), (Files{{"param.sfo", "PSF-" + name}})) << name;
    }
    EXPECT_EQ(test::treePaths(tmp / "save"), withParents(expected));
    EXPECT_EQ(test::readFile(tmp / "save/gB/gB/keep.txt"), "keep");
    EXPECT_EQ(test::listTree(tmp / "in"), inputs);
    EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());
}

TEST_P(Engines, PackedFoldersAndArchivesAreTakenByTheirOwnNames) {
    tmp.write("pack/gB/addcont/b.txt", "B");
    tmp.write("pack/gB/gB/b.txt", "B");
    for (const auto& name : kOddNames) {
        tmp.write("pack/" + name + "/addcont/own", name);
        tmp.write("pack/" + name + "/" + name + "/own", name);
    }
    const auto sources = test::listTree(tmp / "pack");

    std::vector<std::string> expected = test::treePaths(tmp / "pack");
    for (const auto& name : kOddNames) {
        // A new archive, then one added to (the 7-Zip engine works on a copy).
        const std::string game = tmp / ("pack/" + name);
        const std::string zip = game + "/addcont.zip";
        ASSERT_EQ(tool->addToZip(zip, {game + "/addcont"}, {}), Outcome::Ran)
            << name << tool->lastError();
        ASSERT_EQ(tool->addToZip(zip, {game + "/" + name}, {}), Outcome::Ran)
            << name << tool->lastError();
        EXPECT_EQ(digested(withoutFolders(test::readArchive(zip))),
                  withoutFolders({{"addcont/own", name}, {name + "/own", name}}))
            << name;
        expected.push_back(name + "/addcont.zip");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::treePaths(tmp / "pack"), expected);
    auto after = test::listTree(tmp / "pack");
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string& line) {
                                   return line.find("addcont.zip ") != std::string::npos;
                               }),
                after.end());
    EXPECT_EQ(after, sources);
    EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());
}

}  // namespace
}  // namespace kestrow::engines_test
