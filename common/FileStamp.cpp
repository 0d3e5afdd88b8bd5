/*
 * Reads a file's size and modification time through calls that report failure in an error code
 * instead of throwing.
 */
#include "FileStamp.h"

#include <QFile>
#include <filesystem>
#include <system_error>

namespace mapcomponent {

FileStamp stampOf(const QString& path) {
#ifdef Q_OS_WIN
    const std::filesystem::path file(path.toStdWString());
#else
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
#endif
    FileStamp stamp{path};
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return stamp;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return stamp;
    // Set only after both calls succeed, so a failure leaves size at -1.
    stamp.size = int64_t(size);
    stamp.modified = int64_t(modified.time_since_epoch().count());
    return stamp;
}

}  // namespace mapcomponent
