// Random bytes from the kernel (getrandom), for keys, salts and IVs.
// Thread safety: any thread.
#pragma once

#include <cstddef>

namespace platform {

// Fills aBuffer with aCount random bytes; blocks only until the kernel pool
// is initialised. Never fills short: a failure raises OsError.
void randomBytes(void* aBuffer, std::size_t aCount);

// The same bytes served from a per-thread buffer refilled from the kernel a
// block at a time: one system call per many small requests (salts, counters
// made often). A forked child refills before it serves, so parent and child
// never share bytes. Not for key material (it stays in the buffer until
// served). Requests larger than the buffer go to the kernel directly.
void bufferedRandomBytes(void* aBuffer, std::size_t aCount);

}  // namespace platform
