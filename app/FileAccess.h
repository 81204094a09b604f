// Whole-file reading and replace-by-rename writing on the OS's own calls, so that every
// failure keeps its error number for the run-time library's texts (FileErrors.h).
#pragma once

#include <QByteArray>
#include <QString>

// Reads at most maxBytes (all when maxBytes < 0) from the start of a regular file. The
// file is opened without blocking, so a pipe is refused instead of waited on. Returns 0,
// or the errno (ENOTDIR for a missing folder on the path, EISDIR for a folder) or
// ERROR_NOT_REGULAR_FILE of the failure; bytes then holds nothing.
int ReadFileBytes(const QString& fileName, qint64 maxBytes, QByteArray& bytes);

// Gives the file exactly these bytes, creating it when it does not exist. They are written
// to a temporary file in the same folder, flushed, and renamed over the target, so a
// failure part-way leaves the old content whole. A symbolic link is followed, not
// replaced; an existing file keeps its permission bits (and owner, where allowed). An
// existing file that its mode marks read-only is refused even for root, as is a folder,
// pipe or device. Returns 0 or the error, as ReadFileBytes.
int ReplaceFileContents(const QString& fileName, const QByteArray& bytes);
