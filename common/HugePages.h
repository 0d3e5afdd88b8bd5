#pragma once
#include <cstddef>

namespace mapcomponent {

// Asks the kernel for huge pages under a large buffer about to be filled: a million polygons
// touch a few hundred megabytes, and faulting them in 4 KB pages costs more than reading them.
void adviseHugePages(const void* data, size_t bytes);

}  // namespace mapcomponent
