// Build-time helper that lays out the program folder's data files:
//   datatool gbk IN OUT          UTF-8 text (LF or CR LF) to GBK with CR LF
//   datatool table-zip IN OUT    the game table text as GBK/CR LF "xzb.txt" in
//                                a ZIP encrypted with the default table password
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace {

std::string toCrLfGbk(const std::string& utf8) {
    std::string text;
    for (const auto& line : kestrow::textfile::splitLines(utf8)) text += line + "\r\n";
    return kestrow::platform::utf8ToGbk(text);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "datatool: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    kestrow::platform::initLocale();
    // The paths in UTF-8 (Windows hands argv over in its code page).
    const std::vector<std::string> args = kestrow::platform::commandLineArguments(argc, argv);
    if (args.size() != 4) return fail("usage: datatool gbk|table-zip IN OUT");
    std::string mode = args[1], in = args[2], out = args[3];
    auto text = kestrow::textfile::readBytes(in);
    if (!text) return fail("cannot read " + in);
    kestrow::fs::makeDirs(kestrow::fs::parentOf(out));
    std::string data = toCrLfGbk(*text);

    if (mode == "gbk") {
        if (!kestrow::textfile::writeBytes(out, data)) return fail("cannot write " + out);
        return 0;
    }
    if (mode != "table-zip") return fail("unknown mode " + mode);

    kestrow::fs::removeFile(out);
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
        archive_write_set_passphrase(a, "kvr480317") != ARCHIVE_OK ||
        archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK)
        return fail(archive_error_string(a) ? archive_error_string(a) : "cannot open archive");
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "xzb.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, std::time(nullptr), 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    int r = archive_write_close(a);
    archive_write_free(a);
    return r == ARCHIVE_OK ? 0 : fail("cannot write " + out);
}
