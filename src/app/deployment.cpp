/*
 * Supplies the host names the program is deployed with as one constant record, shared by
 * reference.
 */
#include "app/deployment.h"

namespace qv {

const DeploymentRecord& deployment() {
    // Static storage keeps the returned reference valid for the whole run, and `constexpr` means
    // there is no initialisation order to mind. Designated initialisers must follow the order in
    // which the fields are declared. The values are bare hosts, without scheme or path.
    static constexpr DeploymentRecord record{
        .backend_domain = "supabase.co",
        .backend_project_host = "quorvinelda.supabase.co",
        .storage_api_domain = "storage.quorvinelda.app",
        .storage_public_domain = "files.quorvinelda.app",
        .worker_domain = "workers.quorvinelda.app",
        .product_domain = "quorvinelda.app",
        .update_download_domain = "download.quorvinelda.app",
        .update_static_host = "quorvinelda-releases.pages.dev",
        .content_delivery_host = "cdn.quorvinelda.app",
        .providers =
            {
                .xai = "api.x.ai",
                .zai = "api.z.ai",
                .groq = "api.groq.com",
                .gemini = "generativelanguage.googleapis.com",
                .alibaba = "dashscope-intl.aliyuncs.com",
                .minimax = "api.minimax.io",
                .deepseek = "api.deepseek.com",
                .anthropic = "api.anthropic.com",
                .openai = "api.openai.com",
                .openrouter = "openrouter.ai",
                .kimi = "api.moonshot.ai",
            },
    };
    return record;
}

}  // namespace qv
