#pragma once
// The deployment record: every host name this build talks to or admits in the page's security
// policy. Host checks take a record as input, so tests hand them a record of their own with
// ".test" names; no record for tests is compiled into the program and nothing loosens a check.

#include <string_view>

namespace qv {

// The public API hosts of the LLM providers, by the runtime's provider id. Each is reached over
// https; the paths after the host are fixed by the provider tables, not here.
struct ProviderHosts {
    std::string_view xai;
    std::string_view zai;
    std::string_view groq;
    std::string_view gemini;
    std::string_view alibaba;  // the international endpoint
    std::string_view minimax;
    std::string_view deepseek;
    std::string_view anthropic;
    std::string_view openai;
    std::string_view openrouter;
    std::string_view kimi;
};

struct DeploymentRecord {
    // The six hosts of the page's connect-src. A "domain" admits every sub-domain of it over
    // https; a "host" admits that host only.
    std::string_view backend_domain;         // the hosted backend provider's public domain
    std::string_view backend_project_host;   // this program's own backend project
    std::string_view storage_api_domain;     // object storage, API endpoints
    std::string_view storage_public_domain;  // object storage, public buckets
    std::string_view worker_domain;          // edge workers
    std::string_view product_domain;         // the product's own web domain

    // Where the program's own updates and content packs come from.
    std::string_view update_download_domain{};  // this domain and every host under it
    std::string_view update_static_host{};      // one static-hosting host, matched exactly
    std::string_view content_delivery_host{};   // the product's content-delivery host, exactly

    ProviderHosts providers{};
};

}  // namespace qv
