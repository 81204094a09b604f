// The command file format: one command per line, CR LF after every line when written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads the whole file at once, by the line rules of CommandFileText::Split: a NUL byte ends the
// text, a UTF-8 byte order mark at the start is no part of the first line (bom, when given,
// tells whether there was one). Bytes become text through BytesToGridText. Raises
// EFOpenError ("Cannot open file "<full path>". ...") when the file cannot be opened or is
// not a regular file (a folder, a pipe, a device).
QStringList ReadCommandFile(const QString& fileName, bool* bom = nullptr);

// The lines of a command file's bytes, read as ReadCommandFile reads the file.
QStringList ParseCommandFile(const QByteArray& bytes, bool* bom = nullptr);

// What WriteCommandFile writes for these lines, the byte order mark first when bom.
QByteArray CommandFileBytes(const QStringList& lines, bool bom = false);

// Writes every line followed by CR LF, the last included, through ReplaceFileContents:
// safely where a temporary file can take the file's place, else in place. Raises
// EFCreateError ("Cannot create file "<full path>". ...") when the file may not be
// written, or the write fails.
void WriteCommandFile(const QString& fileName, const QStringList& lines, bool bom = false);
