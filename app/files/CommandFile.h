// The command file format: one command per line, CR LF after every line when written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads the whole file at once. A line ends at CR LF, a lone CR or a lone LF; a NUL byte
// ends the text; a line end at the very end adds no line; nothing is trimmed. Bytes become
// text through BytesToGridText. Raises EFOpenError ("Cannot open file "<full path>". ...")
// when the file cannot be opened or is not a regular file (a folder, a pipe, a device).
QStringList ReadCommandFile(const QString& fileName);

// The lines of a command file's bytes, read as ReadCommandFile reads the file.
QStringList ParseCommandFile(QByteArray bytes);

// What WriteCommandFile writes for these lines.
QByteArray CommandFileBytes(const QStringList& lines);

// Writes every line followed by CR LF, the last included, through ReplaceFileContents:
// safely where a temporary file can take the file's place, else in place. Raises
// EFCreateError ("Cannot create file "<full path>". ...") when the file may not be
// written, or the write fails.
void WriteCommandFile(const QString& fileName, const QStringList& lines);
