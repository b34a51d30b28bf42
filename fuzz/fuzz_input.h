#pragma once
// What the harnesses share: the input as text, cut in two where one input
// stands for two strings, and a folder of files holding the input for the
// readers that take a path.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kestrow::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first NUL byte: the part before it (a key, a name) and
// the rest after it. Without a NUL byte the first part is empty.
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view input) {
    const std::size_t at = input.find('\0');
    if (at == std::string_view::npos) return {std::string_view(), input};
    return {input.substr(0, at), input.substr(at + 1)};
}

// A breach of what the code under test promises: libFuzzer keeps the input
// as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A folder of its own below $TMPDIR (or /tmp), one per process, whose files
// are rewritten with each input; removed at exit.
class InputFolder {
public:
    InputFolder() {
        const char* tmp = std::getenv("TMPDIR");
        folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrow-fuzz-XXXXXX";
        if (!::mkdtemp(folder_.data())) fail("no temporary folder");
    }
    ~InputFolder() {
        for (const auto& name : names_) ::unlink(path(name).c_str());
        ::rmdir(folder_.c_str());
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Makes the file name hold the bytes; its path. Written over and cut to
    // size rather than opened with O_TRUNC: ext4 flushes a file truncated to
    // nothing when it is closed, which makes each input wait for the disk.
    std::string put(const std::string& name, std::string_view bytes) {
        const std::string file = path(name);
        names_.insert(name);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) fail("cannot write an input file");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) fail("cannot write an input file");
            done += static_cast<std::size_t>(n);
        }
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
            fail("cannot write an input file");
        ::close(fd);
        return file;
    }

    // The file name is gone (the last input had it, this one has not).
    void remove(const std::string& name) {
        if (names_.erase(name)) ::unlink(path(name).c_str());
    }

private:
    std::string folder_;
    std::set<std::string> names_;
};

}  // namespace kestrow::fuzz
