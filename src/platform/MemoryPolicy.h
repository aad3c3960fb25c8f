#pragma once

// How the window's process takes memory from the C library. Each round of a large list makes
// copies of every record and result that live for one round: blocks that large come straight from
// the system and go back to it when freed, instead of staying with the allocator between rounds
// (where a round's worth of free memory would sit in the resident size for good).
//
// Threads: call once, on the main thread, before the model is made.

namespace sl::MemoryPolicy {

void apply();

} // namespace sl::MemoryPolicy
