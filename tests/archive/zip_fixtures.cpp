/*
 * Builds ZIP archives in memory with libarchive, and reads archives and folder trees back as plain
 * lists, so that a test can compare what went in with what came out. The writer hands its blocks
 * to a callback that appends them to the string makeZip returns, which is complete only once the
 * archive is closed. The tree lists are sorted, while the archive list keeps the order of the
 * entries in the file.
 */
#include "zip_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "fixtures/temp_dir.h"
#include "services/fs.h"

namespace kestrow::test {

namespace {

// libarchive's write callback; client is the string makeZip gave to archive_write_open. Returning
// n says that the whole block was taken.
la_ssize_t appendTo(struct archive*, void* client, const void* buf, size_t n) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Without this libarchive pads the last block with zeros to the full block size, leaving bytes
    // after the ZIP's end record.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_set_options(a, layout.store ? "zip:compression=store" : "zip:compression=deflate");
    if (layout.gbkNames) archive_write_set_options(a, "zip:hdrcharset=CP936");
    if (layout.cipher != ZipCipher::None) {
        archive_write_set_options(a, layout.cipher == ZipCipher::ZipCrypto ? "zip:encryption=zipcrypt"
                                                                         : "zip:encryption=aes256");
        archive_write_set_passphrase(a, layout.password.c_str());
    }
    // The options and the passphrase have to be set before this call, since libarchive refuses
    // them on an open archive.
    archive_write_open(a, &out, nullptr, appendTo, nullptr);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname_utf8(ae, e.name.c_str());
        archive_entry_set_mtime(ae, 1718452800, 0);
        if (e.kind == ZipEntry::Folder) {
            archive_entry_set_filetype(ae, AE_IFDIR);
            archive_entry_set_perm(ae, 0755);
        } else if (e.kind == ZipEntry::Symlink) {
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_perm(ae, 0777);
            archive_entry_set_symlink(ae, e.data.c_str());
        } else {
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_perm(ae, 0644);
            archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        }
        // Anything but ARCHIVE_OK throws, so a mere warning about an entry also ends the build.
        if (archive_write_header(a, ae) != ARCHIVE_OK)
            throw std::runtime_error(std::string("zip fixture: ") + archive_error_string(a));
        // A link's data already went into the header as its target, and a folder's is ignored.
        if (e.kind == ZipEntry::File && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing writes the central directory and flushes the last block into out, so it must come
    // before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        // A draw gives eight bytes, lowest first. For n = 10 the second draw fills only s[8] and
        // s[9], where i + k < n stops it.
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> treeFiles(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // The error_code form does not throw: a missing folder gives an empty list, and an error on
    // the way ends the walk with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(fs::toPath(folder), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so a link to a file has to be ruled out separately.
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::string rel = fs::fromPath(it->path().lexically_relative(fs::toPath(folder)));
        out.emplace_back(rel, readFile(fs::fromPath(it->path())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> treePaths(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(fs::toPath(folder), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::fromPath(it->path().lexically_relative(fs::toPath(folder))));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, std::string>> readArchive(const std::string& path,
                                                             const std::string& password) {
    std::vector<std::pair<std::string, std::string>> out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_set_options(a, "hdrcharset=CP936");
    if (!password.empty()) archive_read_add_passphrase(a, password.c_str());
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK) {
        struct archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const char* n = archive_entry_pathname_utf8(e);
            std::string name = n ? n : "";
            std::string data;
            if (archive_entry_filetype(e) == AE_IFREG) {
                char buf[1 << 16];
                la_ssize_t got;
                while ((got = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, got);
                // A failed read, such as one with a wrong password, replaces the bytes gathered so
                // far, so partial content cannot pass for the real one.
                if (got < 0) data = "<error>";
            } else if (archive_entry_filetype(e) == AE_IFDIR && !name.empty() && name.back() != '/') {
                name += '/';
            }
            out.emplace_back(name, data);
        }
    }
    archive_read_free(a);
    return out;
}

}  // namespace kestrow::test
