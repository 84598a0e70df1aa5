// The sign-in session document as the program finds it on disk: any bytes (a protected document
// whose key, header or tag does not match, a plain one of an earlier version, a damaged one)
// load as a value or as {}, never as a crash; and whatever text is protected with the user's key
// loads back as the value that text reads as.

#include <fstream>

#include "documents/app_data.h"
#include "documents/session.h"
#include "fuzz/fuzz_support.h"
#include "platform/data_protection.h"
#include "support/memory_secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    fuzz::private_home();
    static test::MemorySecrets secrets;
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto path = session_path();
    std::filesystem::create_directories(path.parent_path());

    // The bytes as the document itself.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto loaded = load_session(secrets);
    fuzz::require(loaded.ok(), "a reachable keyring gave an error for a damaged session");

    // The bytes as the protected document's text.
    auto sealed = platform::DataProtection(secrets).protect(bytes);
    fuzz::require(sealed.ok(), "cannot protect with a reachable keyring");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *sealed;
    loaded = load_session(secrets);
    fuzz::require(loaded.ok(), "a protected session gave an error");
    auto expected = parse_json_text(bytes);
    fuzz::require(*loaded == (expected ? *expected : json::object()),
                  "a protected session loads as another value");
    return 0;
}
