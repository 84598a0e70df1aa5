#pragma once
// SHA-256 and the URL-safe encodings the sign-in and the downloads use.

#include <memory>
#include <string>
#include <string_view>

namespace qv::cloud {

// base64url without padding ("A"-"Z", "a"-"z", "0"-"9", "-", "_").
std::string base64url(std::string_view bytes);

// The 32 raw bytes of the SHA-256 of the bytes.
std::string sha256_bytes(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A SHA-256 fed piece by piece.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view piece);
    std::string hex();  // ends the computation

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when the text is exactly 64 digits 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace qv::cloud
