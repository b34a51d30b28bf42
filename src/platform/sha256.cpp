#include "platform/sha256.h"

#if defined(_WIN32) && !defined(KESTROW_LIBCRYPTO)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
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
    bool start() {
        if (hash) ::BCryptDestroyHash(hash);
        hash = nullptr;
        return BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    }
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
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

#else

namespace {

// libcrypto reads no settings file for a hash. Its default one would be
// looked for on every run otherwise, on Windows in the folder ssl of
// usr\local on the system drive, which any user may create.
bool startCrypto() {
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    return started;
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* ctx = startCrypto() ? EVP_MD_CTX_new() : nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    gBytesHashed.fetch_add(size, std::memory_order_relaxed);
    if (size) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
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
