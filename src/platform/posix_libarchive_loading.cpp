// libarchive for the command line on Linux, loaded at its first use rather
// than at the program's start. Most commands open VPKs and ZIPs with the
// project's own reader and never call libarchive (RAR and 7z archives, and
// the in-process reading of some ZIPs, do); loading it at start brought in
// eleven libraries (libxml2, ICU, nettle, the compressors) and took a third
// of the time a command such as classify needs.
//
// This file defines the libarchive functions the core calls, each taking the
// library's own function from the library (by the soname of the build's
// library) at its first call. The command line is linked with this file and
// --as-needed, so libarchive is no longer among the libraries loaded at its
// start. When the library cannot be loaded, archive_read_new gives nullptr,
// the other calls fail as on a broken archive, and archive_error_string says
// why, so each package fails with that reason.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

void* library() {
    static void* const loaded = ::dlopen(KESTROW_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    return loaded;
}

void* function(const char* name) {
    void* lib = library();
    return lib ? ::dlsym(lib, name) : nullptr;
}

// In libarchive's own language: the readers put its texts into words.
constexpr const char* kNotLoaded = "libarchive unavailable: cannot load " KESTROW_LIBARCHIVE_SONAME;

template <typename F>
struct Result;
template <typename R, typename... A>
struct Result<R(A...)> {
    using type = R;
};

}  // namespace

// One forwarding definition: name's own function, or otherwise when the
// library is not there.
#define KESTROW_FORWARD(name, params, args, otherwise)                         \
    Result<decltype(::name)>::type name params {                               \
        static const auto real =                                               \
            reinterpret_cast<decltype(&::name)>(function(#name)); /* NOLINT */ \
        if (!real) return otherwise;                                           \
        return real args;                                                      \
    }

// NOLINTBEGIN
KESTROW_FORWARD(archive_read_new, (void), (), nullptr)
KESTROW_FORWARD(archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_support_format_zip, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_support_format_rar, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_support_format_rar5, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_support_format_7zip, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_options, (struct archive * a, const char* o), (a, o),
                ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_add_passphrase, (struct archive * a, const char* p), (a, p),
                ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_open_filename, (struct archive * a, const char* f, size_t b),
                (a, f, b), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_open_filenames, (struct archive * a, const char** f, size_t b),
                (a, f, b), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_open1, (struct archive * a), (a), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_open_callback, (struct archive * a, archive_open_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_read_callback, (struct archive * a, archive_read_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_seek_callback, (struct archive * a, archive_seek_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_skip_callback, (struct archive * a, archive_skip_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_close_callback, (struct archive * a, archive_close_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_set_switch_callback, (struct archive * a, archive_switch_callback* c),
                (a, c), ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_append_callback_data, (struct archive * a, void* d), (a, d),
                ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_next_header, (struct archive * a, struct archive_entry** e), (a, e),
                ARCHIVE_FATAL)
KESTROW_FORWARD(archive_read_data_block,
                (struct archive * a, const void** b, size_t* s, la_int64_t* o), (a, b, s, o),
                ARCHIVE_FATAL)
KESTROW_FORWARD(archive_filter_bytes, (struct archive * a, int n), (a, n), 0)
KESTROW_FORWARD(archive_error_string, (struct archive * a), (a), kNotLoaded)
KESTROW_FORWARD(archive_entry_filetype, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_perm, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_size, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_size_is_set, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_mtime, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_mtime_nsec, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_mtime_is_set, (struct archive_entry * e), (e), 0)
KESTROW_FORWARD(archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_pathname_utf8, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_pathname_w, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_hardlink_w, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
KESTROW_FORWARD(archive_entry_symlink_w, (struct archive_entry * e), (e), nullptr)
// NOLINTEND

// Variadic: the message is formatted here and handed on whole.
void archive_set_error(struct archive* a, int code, const char* format, ...) {
    static const auto real = reinterpret_cast<decltype(&::archive_set_error)>(  // NOLINT
        function("archive_set_error"));
    if (!real) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);  // NOLINT
    va_end(args);
    real(a, code, "%s", message);
}
