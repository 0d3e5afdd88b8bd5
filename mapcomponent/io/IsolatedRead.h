#pragma once
// Reading a table in a child process. The Access library behind the ODBC driver can read past
// a buffer or loop for ever on a damaged file; in a child, that costs the child only.
#include <chrono>
#include <functional>
#include <memory>

#include "AttributeTable.h"

namespace mapcomponent {

// Runs `read` in a child process and returns the table it read. A LoadError thrown there comes
// back as one; a crash, or running past `limit` (the child is then killed), becomes a
// LoadError saying so. A cancelled load (the current LoadProgress or CheckpointStop of the
// calling thread) kills the child at once and throws LoadCancelled. The child's own output
// goes nowhere.
std::shared_ptr<AttributeTable> readInChildProcess(
    const std::function<std::shared_ptr<AttributeTable>()>& read, std::chrono::milliseconds limit);

}  // namespace mapcomponent
