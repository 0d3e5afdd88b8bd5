#pragma once
// A folder on a disk with only so many bytes free: a small temporary file system of its own,
// mounted for the test and gone after it, filled up to the free space asked for. Mounting
// needs the right to (root, or a container that grants it); without it `reason()` says why
// and the test skips.
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

namespace testdata {

class FullDisk {
public:
    // A file system of `sizeBytes`, empty; fillUpTo() takes the room away.
    explicit FullDisk(qint64 sizeBytes) {
#ifdef __linux__
        if (!m_dir.isValid()) {
            m_reason = "no temporary folder";
            return;
        }
        const QByteArray where = QFile::encodeName(m_dir.path());
        const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0777";
        if (::mount("veltan-full-disk", where.constData(), "tmpfs", 0, options.constData()) != 0) {
            m_reason = std::string("cannot mount a small file system: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
#else
        (void)sizeBytes;
        m_reason = "no small file system to mount on this platform";
#endif
    }
    ~FullDisk() {
#ifdef __linux__
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const {
        return m_mounted;
    }
    const std::string& reason() const {
        return m_reason;
    }
    QString folder() const {
        return m_dir.path();
    }
    // The name of the file that takes up the space.
    static QString fillerName() {
        return QStringLiteral("filler");
    }

    qint64 freeBytes() const {
#ifdef __linux__
        struct statvfs s {};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_frsize);
#else
        return -1;
#endif
    }

    // Takes space away until only about `freeBytes` are left (space goes by pages).
    void fillUpTo(qint64 leave) {
        QFile filler(m_dir.path() + QLatin1Char('/') + fillerName());
        filler.open(QIODevice::Append);
        const qint64 take = freeBytes() - leave;
        if (take > 0)
            filler.write(QByteArray(take, 'x'));
        filler.close();
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_reason;
};

}  // namespace testdata
