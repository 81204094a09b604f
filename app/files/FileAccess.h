// The window's names and bytes on the platform's file reading and replacing
// (platform/Files.h), which says what each failure means.
#pragma once

#include "platform/Types.h"

#include <QByteArray>
#include <QString>

// Reads at most maxBytes (all when maxBytes < 0) of a regular file. Gives ERROR_SUCCESS
// or the failure; bytes then holds nothing.
platform::DWORD ReadFileBytes(const QString& fileName, qint64 maxBytes, QByteArray& bytes);

// Gives the file exactly these bytes: safely through a temporary file where that keeps the
// file what it was, else in place (platform::ReplaceFileContents). Gives ERROR_SUCCESS or
// the failure.
platform::DWORD ReplaceFileContents(const QString& fileName, const QByteArray& bytes);
