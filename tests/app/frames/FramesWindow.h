// What the tests of the frames room share: one window with a pseudo-terminal port, a grid
// of commands, and the rows' result cells read back.
#pragma once

#include "app/frames/Traffic.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficPane.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace windowtest {

class FramesWindow : public WindowTest {
protected:
    static constexpr int COL_COMMAND = 1;
    static constexpr int COL_RECEIVED = 2;
    static constexpr int COL_RUN_TIME = 3;

    TTrafficPane* Pane() const { return form_->TrafficPane; }
    TTraffic* Traffic() const { return form_->Traffic; }
    TTrafficLogModel* Log() const { return Pane()->Model(); }
    TStringGrid* Grid() const { return form_->StringGrid1; }

    // The commands in rows 1, 2, ...; "Add CRC" off, so a row goes out as it reads.
    void SetRows(const QStringList& commands) {
        if (form_->CheckBox2->isChecked())
            QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        Grid()->SetRowCount(int(commands.size()) + 1);
        for (int row = 1; row <= commands.size(); ++row)
            Grid()->SetCells(COL_COMMAND, row, commands[row - 1]);
    }

    QPoint CellCentre(int row) const { return Grid()->CellRect(COL_COMMAND, row).center(); }
    void ClickRow(int row) {
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, CellCentre(row));
        QCOMPARE(Grid()->Row(), row);
    }
    // Stages the row as the operator does: a double click on it.
    void StageRow(int row) {
        ClickRow(row);
        QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, CellCentre(row));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
    }
    void ClickRun() { QTest::mouseClick(form_->btnRun, Qt::LeftButton); }

    QString Received(int row) const { return Grid()->Cells(COL_RECEIVED, row); }
    QString RunTime(int row) const { return Grid()->Cells(COL_RUN_TIME, row); }
    // The log's received bytes, all of them.
    qint64 LoggedReceived() const {
        qint64 bytes = 0;
        for (int r = 0; r < Log()->rowCount(); ++r)
            if (Log()->data(Log()->index(r, FrameLog::colDirection)).toString() ==
                QStringLiteral("Received"))
                bytes += Log()->data(Log()->index(r, FrameLog::colCount)).toLongLong();
        return bytes;
    }
};

} // namespace windowtest
