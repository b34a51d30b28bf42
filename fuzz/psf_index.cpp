// The param.sfo index reader (sfo::readPsfIndex) on any bytes, with the
// look-ups the health check makes: a consistent index holds exactly the
// bytes its header and entries point at.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "services/install_rules.h"
#include "services/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    const std::string_view bytes = fuzz::asText(data, size);
    const sfo::PsfIndex index = sfo::readPsfIndex(bytes);
    if (!index.ok()) {
        if (!index.entries.empty()) fail("a broken index holds entries");
        return 0;
    }
    // The data table's offset, as the header gives it.
    std::uint64_t dataTable = 0;
    for (int i = 3; i >= 0; --i) dataTable = dataTable << 8 | data[12 + i];
    for (const sfo::PsfEntry& e : index.entries) {
        if (e.key.empty() || e.key.find('\0') != std::string::npos)
            fail("a key is empty or holds a NUL");
        if (e.data.size() != e.length) fail("a value is not of its length");
        if (bytes.substr(dataTable + e.offset, e.length) != e.data)
            fail("a value is not the bytes its entry points at");
    }
    for (const char* key : {"TITLE_ID", "TITLE", "CATEGORY", "CONTENT_ID", "APP_VER"}) {
        if (auto text = index.text(key)) {
            if (text->find('\0') != std::string::npos) fail("text runs past its NUL");
            install::isTitleId(*text);
        }
    }
    return 0;
}
