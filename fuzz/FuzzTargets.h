#pragma once
// The fuzzed entry points, one per input the program reads: a .shp with its .shx, a dBASE
// table, a whole geography in a folder, and filter expressions. libFuzzer drives them in the
// fuzz build; the normal tests replay the seed corpus and every input that once failed.
#include <cstddef>
#include <cstdint>

namespace veltanfuzz {

int shpReader(const uint8_t* data, size_t size);
int dbfReader(const uint8_t* data, size_t size);
int geography(const uint8_t* data, size_t size);
int expression(const uint8_t* data, size_t size);

// Inputs made of several files travel as parts: each part is a 4-byte little-endian length
// followed by that many bytes; a short or missing part is empty.
struct Parts {
    const uint8_t* data[4] = {};
    size_t size[4] = {};
};
Parts splitParts(const uint8_t* data, size_t size, int count);

}  // namespace veltanfuzz
