// Text from outside the program (a device, sysfs, a file, a settings file) as Qt shows it
// as it is: a tool tip or label decides by itself whether a text is markup, and markup can
// make it load files (an <img> of /dev/zero never returns).
#pragma once

#include <QString>

// A tool tip that shows the text literally, line breaks kept; empty for an empty text, so
// that no tool tip is shown.
QString PlainTip(const QString& text);
