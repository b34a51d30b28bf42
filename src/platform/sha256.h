#pragma once
// SHA-256 of bytes as they come, from OpenSSL's libcrypto, which uses the
// CPU's SHA instructions where there are any (on Windows, a build without
// it takes CNG's BCrypt). On Linux the library is loaded when the first
// hasher is made; a hasher that cannot have it throws std::bad_alloc, as
// one that cannot get its state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrow::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; the hasher starts over.
    std::string hex();

    // The bytes all hashers of this process have been given so far: a run
    // that is not asked for a hash must leave it where it was.
    static std::uint64_t bytesHashed();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrow::platform
