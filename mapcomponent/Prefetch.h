#pragma once
// Asking for memory a few rows before it is read, in the loops that follow a drag's changed
// rows through tables of millions.
//
// GCC counts __builtin_prefetch as free of effects: a loop that only fetches ahead is deleted,
// and a fetch on either side of a branch can vanish (both seen with GCC 12 at -O2, where the
// column fetches of the plot never reached the program). The instruction is therefore written
// out, so that it stays where it is put.

namespace mapcomponent {

inline void prefetch(const void* at) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at);
#endif
}

}  // namespace mapcomponent
