// The install-list rewriter (convert::devicePath, setInstallValue) on any
// link path and any list text, the way the link renaming writes a list: the
// list's GBK lines joined with CR LF, the key line's value replaced by the
// link's device path, the text encoded as GBK again. The input is the link's
// path, a NUL byte, the folder the game lies in, a NUL byte, the list's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/install_list.h"
#include "fuzz_input.h"
#include "platform/text_codec.h"
#include "services/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    const auto [link, rest] = fuzz::splitAtNul(fuzz::asText(data, size));
    const auto [base, list] = fuzz::splitAtNul(rest);

    convert::isLinkFileName(link);
    const std::string device = convert::devicePath(std::string(link), std::string(base));
    std::string text;
    for (const auto& line : textfile::splitLines(platform::gbkToUtf8(list))) text += "\r\n" + line;
    const std::string out = convert::setInstallValue(text, device);

    const std::string keyQuote = std::string(convert::kInstallKey) + '"';
    const std::size_t key = text.find(keyQuote);
    if (key == std::string::npos) {
        if (out != text) fail("a list without the key was changed");
    } else if (out.compare(0, key, text, 0, key) != 0 ||
               out.compare(key + keyQuote.size(), device.size(), device) != 0) {
        fail("the key line does not hold the device path");
    }
    platform::utf8ToGbk(out + "\r\n");
    return 0;
}
