#pragma once
// Files the program writes are whole or not there at all. A write goes to a hidden folder
// beside the file the user named; only when every byte of it, the final flush and the close
// have succeeded is it moved into place, replacing the old file in one step. A full disk or a
// lost connection then leaves the old file as it was and the folder clean, and the user learns
// which file failed and why.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

class QFile;

namespace mapcomponent {

// The system's words for an error number: "No space left on device".
QString systemErrorText(int error);

class StagedOutput {
public:
    // `target`: the file the user asked for.
    explicit StagedOutput(const QString& target);
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Empty when the folder beside the target was made; else why it could not be.
    QString error() const { return m_error; }
    // Where to write the target: a file of the same name in the staging folder. Companions a
    // format writes beside it (a shapefile's .shx, .dbf ...) go there too, and move with it.
    QString path() const;

    // Flushes every file of the staging folder to the disk and moves each beside the target,
    // replacing its namesake. Then removes the old target's companions `base.ext` for each of
    // `staleExtensions` that the new output does not have (in lower or upper case), so a
    // replaced shapefile keeps no .prj or .cpg of the old one. Returns an empty text, or the
    // file that failed and why. What is not moved goes with the folder.
    QString commit(const QStringList& staleExtensions = {});

private:
    QString m_target;
    QTemporaryDir m_folder;
    QString m_error;
};

// Writes `target` whole through `write`, which fills the open file and returns false with
// the reason in `why` when it could not. Returns an empty text, or what failed and why (the
// final flush and close included); a failed write leaves any old file untouched.
QString writeWholeFile(const QString& target,
                       const std::function<bool(QFile& file, QString* why)>& write);

}  // namespace mapcomponent
