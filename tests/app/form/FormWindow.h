// What the tests of the form share: the window as the operator drives it, with real
// widgets, real key and mouse events, real pseudo-terminals as ports, "sys.ini" and
// command files in a temporary folder.
#pragma once
#include "app/files/CommandList.h"
#include "app/files/TextCodec.h"
#include "app/widgets/StatusNotice.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TCommandLineEdit.h"
#include "app/widgets/TOpenDialog.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "platform/Ports.h"
#include "serial/PortMessages.h"
#include "serial/ReceiveBacklog.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using windowtest::LampRecorder;

namespace formtest {

inline const QColor Red(255, 0, 0);
inline const QColor Lime(0, 255, 0);
inline const QColor Green(0, 128, 0);
// The status bar's second panel at rest.
inline const QString Hint =
    QStringLiteral("To send command to COM,Please Select command ,press Enter "
                   "twice or Double Click \uFF01");

inline QByteArray Bytes(std::initializer_list<unsigned char> values) {
    return QByteArray(reinterpret_cast<const char*>(values.begin()),
                      static_cast<qsizetype>(values.size()));
}

inline QByteArray ReadFileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void WriteFileBytes(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace formtest

using namespace formtest;

class FormWindow : public windowtest::WindowTest {
protected:
    // Gives the grid one command row holding text, focused on it.
    void SetCommandRow(const QString& text) {
        TStringGrid* grid = form_->StringGrid1;
        grid->SetRowCount(2);
        grid->SetCells(1, 1, text);
        grid->SetCurrentCell(1, 1);
        grid->setFocus();
    }

    void DoubleClickRow(int row) {
        TStringGrid* grid = form_->StringGrid1;
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(1, row).center());
    }
};
