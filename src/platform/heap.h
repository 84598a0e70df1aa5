#pragma once
// The program's heap around large pieces of work.

namespace qv::platform {

// Large blocks (a long chat history's text, each copy of it on its way through the window) are
// mapped for themselves and unmapped when freed. Left to itself the allocator raises that bound
// to the largest block freed so far and from then on keeps every such block in its heap.
// Called once, first thing in main.
void keep_large_blocks_apart();

// Gives the memory the allocator holds freed back to the system (reading and writing a long chat
// history leaves tens of MiB of freed heap that the allocator would otherwise keep for good): at
// once, and once more a few seconds later on the main loop, when what the window's script engine
// let go of meanwhile has been freed too.
void return_freed_heap();

}  // namespace qv::platform
