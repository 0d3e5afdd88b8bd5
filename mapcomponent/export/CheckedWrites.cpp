/*
 * Registers a GDAL file system under a prefix of its own that passes each call on to the real file
 * and remembers the first write that went wrong. GDAL opens a name made by gdalPath(), the
 * callbacks strip it to the real path and forward to the VSI functions, and those that can lose
 * data report to note(). The callbacks are plain functions, so the failure lives in one record for
 * the whole process, guarded by a mutex; constructing a CheckedWrites installs the handler and
 * clears that record.
 */
#include "CheckedWrites.h"

#include <cpl_vsi.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <mutex>
#include <string>

#include "WholeFile.h"

namespace mapcomponent {

namespace {

constexpr const char* kPrefix = "/vsiveltanchecked/";

struct Noted {
    std::mutex mutex;
    std::optional<CheckedWrites::Failure> failure;
};

Noted& noted() {
    static Noted instance;
    return instance;
}

// The real file behind a name below the prefix (GDAL hands the rest of the name).
std::string realPath(const char* rest) {
#ifdef _WIN32
    // What follows the prefix is already a whole path, starting with the drive.
    return rest;
#else
    // The prefix's last slash stands in for the root's, so "tmp/a.csv" arrives here and becomes
    // "/tmp/a.csv".
    return std::string("/") + rest;
#endif
}

// What GDAL holds as an open file: made by openFile() and deleted by closeFile(). The path is kept
// so that a later failure can name its file.
struct Handle {
    VSILFILE* file;
    std::string path;
};

// Keeps the first failure only: what follows it is mostly its consequence.
void note(const std::string& path, int error) {
    Noted& n = noted();
    std::lock_guard lock(n.mutex);
    if (n.failure)
        return;
    n.failure = CheckedWrites::Failure{
        QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(path))),
        error != 0 ? systemErrorText(error) : QStringLiteral("the system gave no reason")};
}

int statFile(void*, const char* name, VSIStatBufL* buffer, int flags) {
    return VSIStatExL(realPath(name).c_str(), buffer, flags);
}

int unlinkFile(void*, const char* name) {
    return VSIUnlink(realPath(name).c_str());
}

int renameFile(void*, const char* from, const char* to) {
    // GDAL passes the new name whole.
    const std::string target = std::string(to).rfind(kPrefix, 0) == 0
                                   ? realPath(to + std::char_traits<char>::length(kPrefix))
                                   : std::string(to);
    return VSIRename(realPath(from).c_str(), target.c_str());
}

int makeFolder(void*, const char* name, long mode) {
    return VSIMkdir(realPath(name).c_str(), mode);
}

int removeFolder(void*, const char* name) {
    return VSIRmdir(realPath(name).c_str());
}

char** readFolder(void*, const char* name, int most) {
    return VSIReadDirEx(realPath(name).c_str(), most);
}

void* openFile(void*, const char* name, const char* access) {
    const std::string path = realPath(name);
    // Cleared first, here and in the other callbacks that note failures, because a successful call
    // does not reset errno and an old value would be reported as the reason.
    errno = 0;
    VSILFILE* file = VSIFOpenL(path.c_str(), access);
    if (file == nullptr) {
        // Only a file that could not be made is a failure of writing: drivers try to open
        // files that may not be there, to read or to update them.
        if (std::string(access).find_first_of("wa") != std::string::npos)
            note(path, errno);
        return nullptr;
    }
    return new Handle{file, path};
}

vsi_l_offset tellFile(void* handle) {
    return VSIFTellL(static_cast<Handle*>(handle)->file);
}

int seekFile(void* handle, vsi_l_offset offset, int whence) {
    auto* h = static_cast<Handle*>(handle);
    // A seek first writes out what is buffered.
    errno = 0;
    const int result = VSIFSeekL(h->file, offset, whence);
    if (result != 0)
        note(h->path, errno);
    return result;
}

size_t readFile(void* handle, void* buffer, size_t size, size_t count) {
    return VSIFReadL(buffer, size, count, static_cast<Handle*>(handle)->file);
}

int atEnd(void* handle) {
    return VSIFEofL(static_cast<Handle*>(handle)->file);
}

size_t writeFile(void* handle, const void* buffer, size_t size, size_t count) {
    auto* h = static_cast<Handle*>(handle);
    errno = 0;
    const size_t written = VSIFWriteL(buffer, size, count, h->file);
    // Fewer items than asked for means a write cut short, as on a full disk. The count still goes
    // back to GDAL unchanged.
    if (written != count)
        note(h->path, errno);
    return written;
}

int flushFile(void* handle) {
    auto* h = static_cast<Handle*>(handle);
    errno = 0;
    const int result = VSIFFlushL(h->file);
    if (result != 0)
        note(h->path, errno);
    return result;
}

int truncateFile(void* handle, vsi_l_offset size) {
    auto* h = static_cast<Handle*>(handle);
    errno = 0;
    const int result = VSIFTruncateL(h->file, size);
    if (result != 0)
        note(h->path, errno);
    return result;
}

int closeFile(void* handle) {
    auto* h = static_cast<Handle*>(handle);
    errno = 0;
    // Closing writes out what is still buffered, so a full disk may show itself only now. The
    // handle goes after the note, which needs its path, and is deleted even when the close fails.
    const int result = VSIFCloseL(h->file);
    if (result != 0)
        note(h->path, errno);
    delete h;
    return result;
}

void install() {
    // A static local is initialised once, even with several threads, so the handler is installed
    // by the first CheckedWrites and later ones find it there.
    static const bool installed = [] {
        VSIFilesystemPluginCallbacksStruct* callbacks = VSIAllocFilesystemPluginCallbacksStruct();
        callbacks->stat = statFile;
        callbacks->unlink = unlinkFile;
        callbacks->rename = renameFile;
        callbacks->mkdir = makeFolder;
        callbacks->rmdir = removeFolder;
        callbacks->read_dir = readFolder;
        callbacks->open = openFile;
        callbacks->tell = tellFile;
        callbacks->seek = seekFile;
        callbacks->read = readFile;
        callbacks->eof = atEnd;
        callbacks->write = writeFile;
        callbacks->flush = flushFile;
        callbacks->truncate = truncateFile;
        callbacks->close = closeFile;
        // Kept for the life of the program: the handler may hold on to them.
        return VSIInstallPluginHandler(kPrefix, callbacks) == 0;
    }();
    (void)installed;
}

}  // namespace

CheckedWrites::CheckedWrites() {
    install();
    Noted& n = noted();
    std::lock_guard lock(n.mutex);
    // The record is shared, so a second CheckedWrites made during an export would wipe out what
    // the first has noted.
    n.failure.reset();
}

QByteArray CheckedWrites::gdalPath(const QString& path) {
    // Made absolute because realPath() rebuilds the path from the root and a relative one would
    // point elsewhere. On Linux "/tmp/a.csv" loses its first slash and follows the prefix as
    // "tmp/a.csv". The name works once a CheckedWrites has been constructed, as this function does
    // not install the handler.
    QByteArray real = QFile::encodeName(QFileInfo(path).absoluteFilePath());
#ifndef _WIN32
    real.remove(0, 1);  // the prefix ends with the slash
#endif
    return QByteArray(kPrefix) + real;
}

std::optional<CheckedWrites::Failure> CheckedWrites::failure() const {
    Noted& n = noted();
    std::lock_guard lock(n.mutex);
    return n.failure;
}

}  // namespace mapcomponent
