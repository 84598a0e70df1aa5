#pragma once
// The program's heap after a large piece of work.

namespace qv::platform {

// Gives the memory the allocator holds freed back to the system (a long chat history read and
// written leaves tens of MiB of freed heap that the allocator would otherwise keep for good).
void return_freed_heap();

}  // namespace qv::platform
