#pragma once
// What a file was when the program read it: its size and the time it was last changed, to the
// nanosecond where the file system keeps it. Whatever is read from the file again later must
// be what was read then, or it no longer belongs with what is in memory.
#include <QString>
#include <cstdint>

namespace mapcomponent {

struct FileStamp {
    QString path;
    int64_t size = -1;  // -1: there was no file
    int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path);

}  // namespace mapcomponent
