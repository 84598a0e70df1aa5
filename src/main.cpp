#include <cstring>

#include "app/app.h"
#include "platform/heap.h"

int main(int argc, char** argv) {
    qv::platform::keep_large_blocks_apart();
    qv::StartOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    return qv::run(options);
}
