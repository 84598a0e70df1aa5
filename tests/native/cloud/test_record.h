#pragma once
// The hosts the cloud tests give the host rules in place of the program's own.

#include "core/deployment.h"

namespace qv::cloud::test {

inline constexpr DeploymentRecord kTestRecord{
    .backend_domain = "backend.test",
    .backend_project_host = "proj.backend.test",
    .storage_api_domain = "storage.test",
    .storage_public_domain = "files.test",
    .worker_domain = "workers.test",
    .product_domain = "product.test",
    .update_download_domain = "download.test",
    .update_static_host = "static.pages.test",
    .content_delivery_host = "cdn.product-cdn.test",
};

}  // namespace qv::cloud::test
