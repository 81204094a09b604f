// How 8-bit file bytes become the text of the grid and the boxes, and back: one place for
// the whole window. Valid UTF-8 reads as such; every other byte is kept as a lone
// surrogate U+DC80..U+DCFF ("surrogate escape"), so any byte string survives the trip.
#pragma once

#include <QByteArray>
#include <QString>

// Decodes strict UTF-8 (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF). A byte that does not begin a complete valid sequence becomes U+DC00 + byte.
QString BytesToGridText(const QByteArray& bytes);

// Encodes as UTF-8, except that a lone U+DC80..U+DCFF becomes its byte again. Any other
// lone surrogate (none comes from BytesToGridText) is written as U+FFFD.
// GridTextToBytes(BytesToGridText(b)) == b for every byte string b.
QByteArray GridTextToBytes(const QString& text);
