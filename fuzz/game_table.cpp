// The game table search on any table text (xzb.txt comes from a download):
// its GBK lines matched against a search text (search::matchLines, which
// parses each matching line), then clicks on every line of the results
// (linkClickAt) and the test whether the clicked link may be opened
// (isWebLink). The input is the search text, a NUL byte, the table's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/text_codec.h"
#include "search/search.h"
#include "services/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    const auto [wanted, table] = fuzz::splitAtNul(fuzz::asText(data, size));
    const auto lines = textfile::splitLines(platform::gbkToUtf8(table));
    const std::string results = search::matchLines(lines, std::string(wanted));

    // Clicks at the start, the middle and the end of every line.
    for (std::size_t from = 0; from <= results.size();) {
        std::size_t to = results.find("\r\n", from);
        if (to == std::string::npos) to = results.size();
        for (std::size_t caret : {from, from + (to - from) / 2, to}) {
            const search::LinkClick click = search::linkClickAt(results, caret);
            if (!click.select) continue;
            // The selection is one whole line: from a CR LF or the start to
            // the next CR LF or the end, none inside.
            const std::size_t end = click.start + click.length;
            if (click.length == 0 || end > results.size() ||
                (click.start > 0 && results.compare(click.start - 2, 2, "\r\n") != 0) ||
                (end < results.size() && results.compare(end, 2, "\r\n") != 0) ||
                results.substr(click.start, click.length).find("\r\n") != std::string::npos)
                fail("the selection is not the clicked line");
            if (click.hasLink) search::isWebLink(click.link);
        }
        from = to + 2;
    }
    return 0;
}
