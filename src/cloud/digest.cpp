/*
 * Computes SHA-256 through OpenSSL's EVP calls, in one go or piece by piece, and turns bytes into
 * lower-case hex or unpadded base64url. The one-shot hex form is built on the raw-byte one, and
 * both hex forms share the same digit writer. A streamed hash is set up by its constructor, takes
 * pieces in order and is closed by one call to hex.
 */
#include "cloud/digest.h"

#include <openssl/evp.h>

namespace qv::cloud {

namespace {

std::string to_hex(const unsigned char* data, std::size_t len) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The unpadded length is 4n/3 rounded up: 4 bytes need (16 + 2) / 3 = 6 characters, four for
    // the first three bytes and two for the last.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Where char is signed, a byte of 0x80 or more would be sign-extended without this cast and
    // spill ones into its neighbours' bits.
    auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // A lone last byte fills 8 of the 12 bits in two digits and the low 4 stay zero: 0xFF gives
    // the values 63 and 48, "_w".
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
}
// Defaulted here and not in the header, because unique_ptr can delete State only where the type is
// complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
    EVP_DigestUpdate(state_->ctx.get(), piece.data(), piece.size());
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // Finalising closes the context, so one object yields one digest: no update or second hex may
    // follow.
    EVP_DigestFinal_ex(state_->ctx.get(), digest, &len);
    return to_hex(digest, len);
}

std::string sha256_bytes(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string sha256_hex(std::string_view bytes) {
    std::string raw = sha256_bytes(bytes);
    return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

bool is_sha256_hex(std::string_view text) {
    // Upper-case digits fail too, so a caller that accepts them has to lower the text first.
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace qv::cloud
