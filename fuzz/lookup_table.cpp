// The classification's lookup table (对照表) on any bytes: read as the file
// it is (classify::readLookupTable: GBK lines joined with CR LF), the name
// of a TITLE_ID looked up in it (lookUpName) and made a folder name
// (replaceForbidden). The input is the TITLE_ID, a NUL byte, the table's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "classify/classify.h"
#include "fuzz_input.h"
#include "services/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    const auto [titleId, table] = fuzz::splitAtNul(fuzz::asText(data, size));
    static fuzz::InputFolder files;
    const auto text = classify::readLookupTable(files.put("对照表.txt", table));
    if (!text) fail("a table that is there could not be read");
    const std::string key = std::string(titleId) + "=";
    const auto name = classify::lookUpName(*text, std::string(titleId));
    if (!name) return 0;
    // The name ends before the line's end and before the key's next use.
    if (name->find("\r\n") != std::string::npos || name->find(key) != std::string::npos)
        fail("the name runs on past its end");
    const std::string folder = classify::replaceForbidden(*name);
    if (folder.find_first_of("/\\:|?*<>\"") != std::string::npos ||
        folder.find("？") != std::string::npos)
        fail("a forbidden character stays in the folder name");
    fs::isPlainName(std::string(titleId) + "_" + folder);
    return 0;
}
