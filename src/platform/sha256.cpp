#include "platform/sha256.h"

#if defined(_WIN32) && !defined(KESTROW_LIBCRYPTO)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#elif defined(_WIN32)
#include <openssl/evp.h>
#else
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <optional>
#include <string>
#endif

#include <atomic>
#include <new>

namespace kestrow::platform {

namespace {
std::atomic<std::uint64_t> gBytesHashed{0};
}  // namespace

std::uint64_t Sha256::bytesHashed() { return gBytesHashed.load(std::memory_order_relaxed); }

#if defined(_WIN32) && !defined(KESTROW_LIBCRYPTO)

// Windows without libcrypto: the system's own SHA-256 (CNG's BCrypt).
struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Needs alg to be open. A finished CNG hash object takes no more data, so every digest gets a
    // new object and the old one is destroyed first.
    bool start() {
        if (hash) ::BCryptDestroyHash(hash);
        hash = nullptr;
        return BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    }
    // The hash goes before the provider it was made from; either is null when the constructor
    // stopped early.
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
        if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !state_->start())
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    gBytesHashed.fetch_add(size, std::memory_order_relaxed);
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        ::BCryptHashData(state_->hash, p, n, 0);
        p += n;
        size -= n;
    }
}

std::string Sha256::hex() {
    unsigned char digest[32];
    ::BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    state_->start();
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (unsigned char b : digest) {
        // High half first: 0xa7 becomes "a", then "7".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

#else

// OpenSSL's functions: linked in on Windows (a static libcrypto); on Linux
// taken from libcrypto when the first hasher is made, not at the program's
// start, as most commands hash nothing and loading the library took a
// quarter of the time a command needs to start.
namespace {

struct Crypto {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

#ifdef _WIN32
const Crypto* crypto() {
    static const Crypto linked{&EVP_MD_CTX_new,    &EVP_MD_CTX_free,  &EVP_sha256,
                               &EVP_DigestInit_ex, &EVP_DigestUpdate, &EVP_DigestFinal_ex};
    return &linked;
}
#else
template <typename Function>
bool take(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(library, name));
    return into != nullptr;
}

// The library the build's headers belong to (libcrypto.so.3); nullptr when
// it or one of its functions cannot be had.
const Crypto* crypto() {
    static const std::optional<Crypto> loaded = []() -> std::optional<Crypto> {
        const std::string name = "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        Crypto c;
        if (!library || !take(library, "EVP_MD_CTX_new", c.ctxNew) ||
            !take(library, "EVP_MD_CTX_free", c.ctxFree) ||
            !take(library, "EVP_sha256", c.sha256) || !take(library, "EVP_DigestInit_ex", c.init) ||
            !take(library, "EVP_DigestUpdate", c.update) ||
            !take(library, "EVP_DigestFinal_ex", c.final))
            return std::nullopt;
        return c;  // the library stays loaded until the program ends
    }();
    return loaded ? &*loaded : nullptr;
}
#endif

}  // namespace

struct Sha256::State {
    const Crypto* c = crypto();
    EVP_MD_CTX* ctx = c ? c->ctxNew() : nullptr;
    ~State() {
        if (ctx) c->ctxFree(ctx);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || state_->c->init(state_->ctx, state_->c->sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    gBytesHashed.fetch_add(size, std::memory_order_relaxed);
    if (size) state_->c->update(state_->ctx, data, size);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    state_->c->final(state_->ctx, digest, &length);
    state_->c->init(state_->ctx, state_->c->sha256(), nullptr);
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 15]);
    }
    return text;
}

#endif

}  // namespace kestrow::platform
