#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace mapcomponent {

namespace {

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString inFolderOf(const QString& target, const QString& name) {
    return QDir::toNativeSeparators(QFileInfo(target).absolutePath() + QLatin1Char('/') + name);
}

// The file's bytes on the disk, not only in the system's cache: a file moved into place is
// there after a power cut too. Empty, or why not.
QString syncToDisk(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return file.errorString();
#ifdef Q_OS_WIN
    const bool synced = _commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced)
        return systemErrorText(errno);
    return {};
}

}  // namespace

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

StagedOutput::StagedOutput(const QString& target)
    : m_target(QFileInfo(target).absoluteFilePath()),
      m_folder(QFileInfo(target).absolutePath() + QStringLiteral("/.veltan-writing-XXXXXX")) {
    if (!m_folder.isValid())
        m_error = m_folder.errorString();
}

QString StagedOutput::path() const {
    return m_folder.path() + QLatin1Char('/') + QFileInfo(m_target).fileName();
}

QString StagedOutput::commit(const QStringList& staleExtensions) {
    if (!m_error.isEmpty())
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_target), m_error);
    const QStringList written =
        QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (!written.contains(QFileInfo(m_target).fileName()))
        return QStringLiteral("%1 was not written.").arg(QDir::toNativeSeparators(m_target));
    for (const QString& name : written) {
        const QString why = syncToDisk(m_folder.path() + QLatin1Char('/') + name);
        if (!why.isEmpty())
            return QStringLiteral("%1: %2").arg(inFolderOf(m_target, name), why);
    }
    // The main file last: until it is there, the old one stands with its old companions.
    QStringList order = written;
    order.removeOne(QFileInfo(m_target).fileName());
    order << QFileInfo(m_target).fileName();
    for (const QString& name : order) {
        std::error_code error;
        std::filesystem::rename(
            fsPath(m_folder.path() + QLatin1Char('/') + name),
            fsPath(QFileInfo(m_target).absolutePath() + QLatin1Char('/') + name), error);
        if (error)
            return QStringLiteral("%1: %2").arg(inFolderOf(m_target, name),
                                                QString::fromLocal8Bit(error.message()));
    }
    const QString base = QFileInfo(m_target).completeBaseName();
    for (const QString& extension : staleExtensions) {
        for (const QString& ext : {extension.toLower(), extension.toUpper()}) {
            const QString name = base + QLatin1Char('.') + ext;
            // A namesake in other letters may be the new file itself on a system that does not
            // tell case apart.
            const bool isNew = std::any_of(written.begin(), written.end(), [&](const QString& w) {
                return w.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (!isNew)
                QFile::remove(QFileInfo(m_target).absolutePath() + QLatin1Char('/') + name);
        }
    }
    return {};
}

QString writeWholeFile(const QString& target,
                       const std::function<bool(QFile& file, QString* why)>& write) {
    const QString shown = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath());
    StagedOutput staged(target);
    if (!staged.error().isEmpty())
        return QStringLiteral("%1: %2").arg(shown, staged.error());
    QFile file(staged.path());
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(shown, file.errorString());
    QString why;
    if (!write(file, &why)) {
        // The device's own reason says more than a writer's "could not write".
        if (file.error() != QFileDevice::NoError)
            why = file.errorString();
        return QStringLiteral("%1: %2").arg(shown, why);
    }
    // What is still buffered goes now, and a failure here is as bad as any.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return QStringLiteral("%1: %2").arg(shown, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1: %2").arg(shown, file.errorString());
    return staged.commit();
}

}  // namespace mapcomponent
