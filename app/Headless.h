#pragma once
// The program without a window: a session's (or a whole geography's) passing areas counted
// or written to a file, for scripts that reproduce a question. Needs no display.
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace veltan {

// Exit codes of a run without a window.
enum HeadlessExit : int {
    kExitOk = 0,
    kExitUsage = 1,        // the command line is wrong
    kExitCannotRead = 2,   // the session, the geography or a table cannot be read
    kExitCannotApply = 3,  // the session's query cannot be applied as it says
    kExitCannotWrite = 4,  // the export failed (nothing of it is left)
};

// True when the arguments (without the program's name) ask for a run without a window.
bool wantsHeadless(const QStringList& arguments);
// Runs it: "--count FILE", "--export OUT FILE", "--help". Results go to `out`, errors to `err`
// with the reason; returns the exit code.
int runHeadless(const QStringList& arguments, QTextStream& out, QTextStream& err);
QString headlessHelp();

}  // namespace veltan
