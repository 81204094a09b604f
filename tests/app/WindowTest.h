// The base of the window's tests: one window per test in a folder of its own, the slots
// every window test starts and ends with, and what the operator does in every room's
// tests. A test class derives from it and adds its cases as private slots; a class that
// needs more before each case declares its own init().
#pragma once

#include "app/form/unTest1.h"
#include "app/widgets/TBitBtn.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"

#include <QComboBox>
#include <QLatin1Char>
#include <QObject>
#include <QString>
#include <QTest>

namespace windowtest {

class WindowTest : public QObject, protected WindowFixture {
    Q_OBJECT

protected:
    // Types the name into the port box and clicks "Open", as the operator does.
    void OpenPort(const QString& typedName) {
        form_->ComboBox1->setEditText(typedName);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
    }
    // Opens the pair's port; fails the test when that raised an error box.
    void OpenPort(const testsupport::NullModemPair& pair) {
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join(QLatin1Char('\n'))));
    }

private slots:
    void initTestCase() {
        QString why;
        if (!PrepareWindowTests(&why))
            QSKIP(qPrintable(why));
    }
    void init() { QVERIFY(InitWindowFixture()); }
    void cleanup() { CleanupWindowFixture(); }
};

} // namespace windowtest
