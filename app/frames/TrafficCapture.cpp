/*
 * Writes traffic frames to text files in two ways that share the heading and line format of
 * FrameLog. SaveLog builds a whole file from the log and puts it in place at the end, while Start,
 * Write and Stop keep one file open and add a line per call. A failure leaves as a
 * platform::Exception with the file's name and the reason.
 */
#include "app/frames/TrafficCapture.h"

#include "platform/Exception.h"

#include <QSaveFile>

namespace {

[[noreturn]] void Fail(const char* what, const QString& fileName, const QString& reason) {
    throw platform::Exception(std::string(what) + " " + fileName.toStdString() + ": " +
                              reason.toStdString());
}

} // namespace

void TTrafficCapture::SaveLog(const FrameLog::TFrameLog& log, const QString& fileName) {
    // QSaveFile writes to a temporary file until commit. An exception on the way out discards that
    // file and leaves an older one of the same name as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        Fail("Cannot save the traffic log to", fileName, file.errorString());
    QByteArray text;
    // A log that has lost its oldest lines says so before anything else.
    if (log.Dropped() > 0)
        text = "# " + QByteArray::number(static_cast<qulonglong>(log.Dropped())) +
               " older lines dropped\n";
    text += QByteArray::fromStdString(FrameLog::TsvHeading()) + '\n';
    for (std::size_t i = 0; i < log.Size(); ++i) {
        text += QByteArray::fromStdString(FrameLog::TsvLine(log.At(i))) + '\n';
        // Written in slices, so a million lines never need one buffer of their own.
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size())
                Fail("Cannot save the traffic log to", fileName, file.errorString());
            text.clear();
        }
    }
    // Writes what is left after the last full slice, which may be nothing: zero bytes written then
    // equals the size of zero. The target is replaced by commit, so its result counts as much as
    // the write's.
    if (file.write(text) != text.size() || !file.commit())
        Fail("Cannot save the traffic log to", fileName, file.errorString());
}

void TTrafficCapture::Start(const QString& fileName) {
    // A QFile must be closed before it is given another name.
    Stop();
    file_.setFileName(fileName);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail("Cannot capture the traffic to", fileName, file_.errorString());
    const QByteArray heading = QByteArray::fromStdString(FrameLog::TsvHeading()) + '\n';
    if (file_.write(heading) != heading.size() || !file_.flush()) {
        // The reason is taken before the close, because closing a QIODevice resets its error
        // string.
        const QString reason = file_.errorString();
        file_.close();
        Fail("Cannot capture the traffic to", fileName, reason);
    }
}

void TTrafficCapture::Stop() {
    if (file_.isOpen())
        file_.close();
}

void TTrafficCapture::Write(const FrameLog::TFrame& frame) {
    if (!file_.isOpen())
        return;
    const QByteArray line = QByteArray::fromStdString(FrameLog::TsvLine(frame)) + '\n';
    // The flush moves the line out of QFile's own buffer with each call. On failure the file is
    // closed before the throw, so Active() is already false when the caller handles it.
    if (file_.write(line) != line.size() || !file_.flush()) {
        const QString reason = file_.errorString();
        file_.close();
        Fail("The traffic capture stopped: cannot write to", file_.fileName(), reason);
    }
}
