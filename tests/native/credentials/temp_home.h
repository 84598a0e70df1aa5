#pragma once
// A private home for one test (the documents tests' fixture: every folder variable points into
// a fresh temporary folder), with the paths this subsystem uses and an in-memory credential
// store standing in for the keyring.

#include <fstream>
#include <iterator>
#include <string>

#include "platform/credential_store.h"
#include "support/temp_home.h"

namespace qv::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class TempHome : public qv::test::TempHome {
  protected:
    // The runtime is installed in the home: its .env is the runtime's to edit.
    void SetUp() override {
        qv::test::TempHome::SetUp();
        fs::create_directories(home() / "hermes-agent");
    }

    // The runtime home as the program finds it with no stored path.
    fs::path home() const { return local_dir() / "hermes"; }
    fs::path env_file() const { return home() / ".env"; }
    fs::path fields_file() const { return data_dir() / "managed_api_fields.json"; }
    fs::path n8n_file() const { return local_dir() / "Quorvinelda" / "n8n-credentials.json"; }

    platform::MemoryCredentialStore store_;
};

}  // namespace qv::testing
