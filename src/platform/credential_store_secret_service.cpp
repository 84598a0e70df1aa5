/*
 * Adapts the Secret Service to the credential store interface by turning each target into a set of
 * attributes. Items carry an app attribute that they share and a target attribute that tells them
 * apart. Reading, writing and removing pass both, while listing searches by the app alone and
 * recovers the target from each item it finds.
 */
#include "platform/credential_store.h"
#include "platform/secret_service.h"

namespace qv::platform {

namespace {

constexpr const char* kAppAttribute = "Quorvinelda";

SecretAttributes item_attributes(const std::string& target) {
    return {{"app", kAppAttribute}, {"target", target}};
}

class SecretServiceCredentialStore final : public CredentialStore {
  public:
    explicit SecretServiceCredentialStore(SecretService& service) : service_(service) {}

    Result<std::optional<std::string>> read(const std::string& target) override {
        return service_.lookup(item_attributes(target));
    }

    Status write(const std::string& target, const std::string& blob,
                 const std::string& comment) override {
        return service_.store(item_attributes(target), comment, blob);
    }

    Status remove(const std::string& target) override {
        return service_.remove(item_attributes(target));
    }

    Result<std::vector<StoredCredential>> list() override {
        auto items = service_.search({{"app", kAppAttribute}});
        if (!items) return std::move(items).take_error();
        std::vector<StoredCredential> out;
        for (auto& item : *items) {
            auto target = item.attributes.find("target");
            // Without a target attribute the item has no name that read() or remove() could use,
            // so the listing leaves it out.
            if (target == item.attributes.end()) continue;
            out.push_back({target->second, std::move(item.secret)});
        }
        return out;
    }

  private:
    // Held by reference and not owned: the service must outlive the store.
    SecretService& service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_credential_store(SecretService& service) {
    return std::make_unique<SecretServiceCredentialStore>(service);
}

}  // namespace qv::platform
