#include "app/deployment.h"

namespace qv {

const DeploymentRecord& deployment() {
    static constexpr DeploymentRecord record{
        .backend_domain = "supabase.co",
        .backend_project_host = "quorvinelda.supabase.co",
        .storage_api_domain = "storage.quorvinelda.app",
        .storage_public_domain = "files.quorvinelda.app",
        .worker_domain = "workers.quorvinelda.app",
        .product_domain = "quorvinelda.app",
    };
    return record;
}

}  // namespace qv
