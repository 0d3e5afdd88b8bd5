#pragma once
// The long per-row loops of a drag step shared by the cores. At ten million areas a step
// follows a hundred thousand rows or more, each waiting on memory far away; one core can only
// wait for so many lines at once, so a second one halves the wait. Each part only reads what
// the others may read too and writes what no other part touches; what must happen in order is
// done afterwards on the calling thread.
#include <cstddef>
#include <functional>

namespace mapcomponent {

// A part of a drag step's rows worth a thread of its own: starting one costs about as much
// as following a few hundred rows, and below this a step is quick on one core anyway.
constexpr size_t kLeastRowsPerPart = 16384;

// How many parts a list of `count` entries is cut into: one per core, up to four, each of at
// least kLeastRowsPerPart entries; 1 for a shorter list (the thread would cost more than it
// saves).
size_t partsFor(size_t count);

// Makes every list of at least 2 * `least` entries (given to partsFor) go in parts of at least
// `least`, up to four, whatever the cores, so that tests can follow small lists in parts; 0
// goes back to the cores and kLeastRowsPerPart.
void forceRowsPerPart(size_t least);

// Runs work(part, from, to) for `parts` consecutive stretches of [0, count), part 0 on the
// calling thread and each other one on a thread of its own, and returns when all are done.
// The failure of the first part to fail, in part order, is rethrown then. Without a thread to be
// had, the parts run here one after the other.
void inParts(size_t count, size_t parts,
             const std::function<void(size_t part, size_t from, size_t to)>& work);

}  // namespace mapcomponent
