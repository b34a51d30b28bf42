// The batch preview's look into a package on any file: peekPackage as a VPK
// and as a ZIP or RAR archive (the input's first byte chooses), then the
// install rules over what it read. It must keep within its limits: a
// param.sfo no larger than the readers take, an icon no larger than its
// cap, a picture's head no longer than the rules read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/package_peek.h"
#include "fuzz_input.h"
#include "services/install_rules.h"
#include "services/sfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    if (size == 0) return 0;
    static fuzz::InputFolder folder;
    static const char* const names[] = {"game.vpk", "game.zip", "game.rar", "game.7z"};
    const char* name = names[data[0] % 4];
    const std::string file = folder.put(name, fuzz::asText(data + 1, size - 1));
    const archive::PackagePeek peek = archive::peekPackage(file, data[0] % 4 == 0);
    if (!peek.why.empty()) return 0;
    if (peek.sfo.size() > sfo::kMaxSfoBytes) fuzz::fail("a param.sfo past the readers' limit");
    if (peek.icon0.size() > archive::kMaxIconBytes) fuzz::fail("an icon past its cap");
    for (const auto& [picture, head] : peek.facts.pictures)
        if (head.size() > install::kPictureHeadBytes) fuzz::fail("a picture head too long");
    if (peek.sfoRead && !peek.sfoFound) fuzz::fail("a param.sfo read that is not there");
    install::installFindings(peek.facts);
    return 0;
}
