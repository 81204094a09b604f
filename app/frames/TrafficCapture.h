// The traffic log to files: the whole log saved as tab-separated text, and a capture that
// appends each frame's line as it happens. The hex column holds every byte, so the raw
// bytes can be had back exactly from either file.
#pragma once

#include "exchange/FrameLog.h"

#include <QFile>
#include <QString>

class TTrafficCapture {
public:
    // A heading line, then one line per frame, each ended by LF; replaced in one step.
    // When the log has dropped older lines, a first line says how many: "# N older lines
    // dropped".
    // Raises platform::Exception when the file cannot be written.
    static void SaveLog(const FrameLog::TFrameLog& log, const QString& fileName);

    // Starts a capture into the file (emptied first, then the heading). Raises
    // platform::Exception when it cannot be opened.
    void Start(const QString& fileName);
    void Stop();
    bool Active() const { return file_.isOpen(); }
    QString FileName() const { return file_.fileName(); }
    // Appends the frame's line at once, so nothing is lost if the program ends. Raises
    // platform::Exception and stops the capture when the write fails.
    void Write(const FrameLog::TFrame& frame);

private:
    QFile file_;
};
