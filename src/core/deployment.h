#pragma once
// The deployment record: every host name this build talks to or admits in the page's security
// policy. Host checks take a record as input, so tests hand them a record of their own with
// ".test" names; no record for tests is compiled into the program and nothing loosens a check.

#include <string_view>

namespace qv {

struct DeploymentRecord {
    // The six hosts of the page's connect-src. A "domain" admits every sub-domain of it over
    // https; a "host" admits that host only.
    std::string_view backend_domain;         // the hosted backend provider's public domain
    std::string_view backend_project_host;   // this program's own backend project
    std::string_view storage_api_domain;     // object storage, API endpoints
    std::string_view storage_public_domain;  // object storage, public buckets
    std::string_view worker_domain;          // edge workers
    std::string_view product_domain;         // the product's own web domain
};

}  // namespace qv
