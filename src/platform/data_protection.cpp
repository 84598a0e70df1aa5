/*
 * Seals and opens data with AES-256-GCM under a key fetched from the Secret Service on each call.
 * protect() gets its key from key_for_writing(), which makes one when needed, and passes it to
 * seal(). unprotect() checks the header, asks existing_key(), which never creates a key, and
 * passes the result to open(). Trouble with the service is an error, while data that cannot be
 * opened comes back as no value.
 */
#include "platform/data_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qv::platform {

namespace {

constexpr std::string_view kMagic = "QVDP";
constexpr char kVersion = 0x01;
// The four magic bytes and the version byte. With nonce and tag the fixed overhead is 5 + 12 + 16
// = 33 bytes.
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

// Lookup and store share these attributes. If they changed, a key stored earlier would no longer
// be asked for, and data sealed under it could not be opened.
const SecretAttributes& key_attributes() {
    static const SecretAttributes attributes{{"target", "Quorvinelda/data-protection-key"},
                                             {"app", "Quorvinelda"}};
    return attributes;
}

// Frees the cipher context on every way out of seal() and open(), failures included.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// Appends header, nonce, ciphertext and tag in that order. GCM does not pad, so 100 bytes of plain
// text give 5 + 12 + 100 + 16 = 133 bytes.
Result<std::string> seal(std::string_view key, std::string_view plain) {
    std::string out(kMagic);
    out += kVersion;
    // Each call draws a new nonce: using one twice under the same key breaks both the secrecy and
    // the authentication of GCM.
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(bytes(nonce), static_cast<int>(nonce.size())) != 1) {
        return make_error("data protection: random source unavailable");
    }
    out += nonce;
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    std::string cipher(plain.size(), '\0');
    std::string tag(kTagSize, '\0');
    int len = 0, aad_len = 0, final_len = 0;
    // The chain stops at the first call that fails, and its order matters. The nonce length is set
    // before key and nonce are loaded, the header goes in as additional data before the plain
    // text, and the tag exists only after the final step. The buffer already holds the nonce here,
    // but just its first five bytes are passed as additional data.
    bool ok = ctx &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &aad_len, bytes(out), kHeaderSize) == 1 &&
              EVP_EncryptUpdate(ctx.get(), bytes(cipher), &len, bytes(plain),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + len, &final_len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok) return make_error("data protection: encryption failed");
    out += cipher;
    out += tag;
    return out;
}

Result<std::string> open(std::string_view key, std::string_view data) {
    // The size test keeps the subtraction for the ciphertext length below from wrapping around.
    // The shortest input accepted is 33 bytes, which is a sealed empty text.
    if (data.size() < kHeaderSize + kNonceSize + kTagSize || !DataProtection::is_protected(data)) {
        return make_error("data protection: not protected data");
    }
    if (data[4] != kVersion) return make_error("data protection: unknown version");
    std::string_view header = data.substr(0, kHeaderSize);
    std::string_view nonce = data.substr(kHeaderSize, kNonceSize);
    // For 133 bytes of data this starts at offset 17 and takes 133 - 5 - 12 - 16 = 100 bytes.
    std::string_view cipher =
        data.substr(kHeaderSize + kNonceSize, data.size() - kHeaderSize - kNonceSize - kTagSize);
    // Copied into a string because the OpenSSL control call takes a pointer to non-const data.
    std::string tag(data.substr(data.size() - kTagSize));
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher.size(), '\0');
    int len = 0, aad_len = 0, final_len = 0;
    // The tag must be set before the final step, which compares it. The plain text is already in
    // the buffer by then but unverified, so it is returned only if the whole chain succeeded.
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &aad_len, bytes(header),
                                static_cast<int>(header.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &final_len) == 1;
    if (!ok)
        return make_error("data protection: the data cannot be decrypted with this user's key");
    return plain;
}

}  // namespace

// Looks at the magic alone. Data with another version byte passes here and is turned away by
// open(), so unprotect() returns no value for it.
bool DataProtection::is_protected(std::string_view data) {
    return data.size() >= kHeaderSize && data.substr(0, kMagic.size()) == kMagic;
}

Result<std::optional<std::string>> DataProtection::existing_key() {
    auto found = secrets_.lookup(key_attributes());
    if (!found) return make_error("data protection: " + found.error());
    // The cipher reads 32 bytes from the key pointer whatever the string's length, so a key of any
    // other size is treated as absent.
    if (found->has_value() && (*found)->size() != kKeySize) return std::optional<std::string>();
    return found;
}

Result<std::string> DataProtection::key_for_writing() {
    auto found = secrets_.lookup(key_attributes());
    if (!found) return make_error("data protection: " + found.error());
    if (found->has_value() && (*found)->size() == kKeySize) return **found;
    // No usable key yet: make one. A damaged key could decrypt nothing anyway.
    std::string key(kKeySize, '\0');
    if (RAND_bytes(bytes(key), static_cast<int>(key.size())) != 1) {
        return make_error("data protection: random source unavailable");
    }
    // The key is stored before anything is sealed with it, so a failure here leaves no data under
    // a key that was not kept.
    if (auto stored = secrets_.store(key_attributes(), "Quorvinelda data protection key", key);
        !stored) {
        return make_error("data protection: " + stored.error());
    }
    // Read it back, so that of two programs creating a key at once both use the one kept.
    auto kept = existing_key();
    if (!kept) return std::move(kept).take_error();
    if (!kept->has_value())
        return make_error("data protection: the stored key cannot be read back");
    return std::move(**kept);
}

Result<std::string> DataProtection::protect(std::string_view plain) {
    auto key = key_for_writing();
    if (!key) return key;
    return seal(*key, plain);
}

Result<std::optional<std::string>> DataProtection::unprotect(std::string_view data) {
    // Unprotected data is answered without asking the service, so this case works even when the
    // service cannot be reached.
    if (!is_protected(data)) return std::optional<std::string>();
    auto key = existing_key();
    if (!key) return std::move(key).take_error();
    if (!key->has_value()) return std::optional<std::string>();
    auto plain = open(**key, data);
    // The reason from open() is dropped here: an unknown version, a wrong key and an altered tag
    // look the same to the caller.
    if (!plain) return std::optional<std::string>();
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace qv::platform
