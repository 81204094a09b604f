// Staging and sending as the operator does them: a grid row staged by a double click or
// Enter, the command box and "Add CRC", what goes out on the line and what is refused.
#include "tests/app/form/FormWindow.h"

class TForm1SendTest : public FormWindow {
    Q_OBJECT

private slots:
    void stagingThenOneEnterSends_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("double click, Enter") << true;
        QTest::newRow("Enter twice") << false;
    }

    void stagingThenOneEnterSends() {
        QFETCH(bool, doubleClick);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));

        if (doubleClick)
            DoubleClickRow(1);
        else
            QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        QVERIFY(pair.DrainPeer(150ms).empty()); // staging sends nothing

        LampRecorder lamp(form_->Shape1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(8)),
                 Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E}));
        QCOMPARE(lamp.Seen(), (std::vector<QColor>{Red, Lime}));
        QCOMPARE(QApplication::focusWidget(), form_->StringGrid1);
        QCOMPARE(form_->StringGrid1->Row(), 1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));

        // Ready for the next pair of Enters.
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pair.ReadPeer(8).size(), std::size_t{8});
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void enterWithModifiersStages_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("key");
        QTest::newRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::Key_Return);
        QTest::newRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << int(Qt::Key_Return);
        QTest::newRow("Alt") << Qt::KeyboardModifiers(Qt::AltModifier) << int(Qt::Key_Return);
        QTest::newRow("all, keypad")
            << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                     Qt::KeypadModifier)
            << int(Qt::Key_Enter);
    }

    void enterWithModifiersStages() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, key);
        MakeWindow();
        SetCommandRow(QStringLiteral("01"));
        QTest::keyClick(form_->StringGrid1, Qt::Key(key), modifiers);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 80 05 "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        // Other keys are not staging.
        form_->edtCommand->setEditText(QString());
        SetCommandRow(QStringLiteral("01"));
        QTest::keyClick(form_->StringGrid1, Qt::Key_Down);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Space, modifiers);
        QCOMPARE(form_->edtCommand->currentText(), QString());
    }

    // Enter in the cell editor stages the text typed so far, before any commit.
    void enterWhileEditingStagesTypedText() {
        MakeWindow();
        SetCommandRow(QString());
        TStringGrid* grid = form_->StringGrid1;
        QTest::keyClick(grid, Qt::Key_0);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor != grid);
        QVERIFY(grid->isAncestorOf(editor));
        QTest::keyClicks(editor, QStringLiteral("1 03 00 00 00 01"));
        QCOMPARE(grid->Cells(1, 1), QStringLiteral("01 03 00 00 00 01"));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        QCOMPARE(grid->Cells(1, 1), QStringLiteral("01 03 00 00 00 01"));
    }

    void addCrcUntickedSendsTheRowAlone() {
        MakeWindow();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));
        DoubleClickRow(1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(6)),
                 Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    void oddDigitRowPairsWithItsCrc() {
        MakeWindow();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        SetCommandRow(QStringLiteral("0A 1"));
        DoubleClickRow(1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("0A 1 00 3C "));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(3)), Bytes({0x0A, 0x10, 0x03}));
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    void badRowFailsOnStagingAndOnRun() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton); // fails unticked too
        SetCommandRow(QStringLiteral("01 0G 02"));
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$0G' is not a valid integer value.")});
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 0G 02"));
        QCOMPARE(QApplication::focusWidget(), form_->StringGrid1); // not moved

        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 0G 02")); // no CRC added

        LampRecorder lamp(form_->Shape1);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(boxes_->Texts().size(), 3);
        QCOMPARE(boxes_->Texts().last(), QStringLiteral("'$0G' is not a valid integer value."));
        QCOMPARE(lamp.Seen(), std::vector<QColor>{Red});
        QCOMPARE(form_->Shape1->BrushColor(), Red);
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    // A pair is two characters as the grid shows them, a byte kept from an undecodable
    // file included, and the box names it in the grid's own text.
    void pairOutsideAsciiIsNamedAsTheGridShowsIt_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("pair");
        QTest::newRow("0\u00E9") << QStringLiteral("0\u00E9") << QStringLiteral("0\u00E9");
        const QString kept = BytesToGridText(QByteArray("01 0\xE9"));
        QTest::newRow("kept byte E9") << kept << kept.right(2);
        QTest::newRow("four-byte character") << QStringLiteral("\U0001F600"
                                                               "1")
                                             << QStringLiteral("\U0001F600"
                                                               "1");
    }

    void pairOutsideAsciiIsNamedAsTheGridShowsIt() {
        QFETCH(QString, row);
        QFETCH(QString, pair);
        MakeWindow();
        boxes_->Clear();
        SetCommandRow(row);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$%1' is not a valid integer value.").arg(pair)});
    }

    void headingRowTurnedOrdinaryIsStagedToo() {
        MakeWindow();
        boxes_->Clear();
        TStringGrid* grid = form_->StringGrid1;
        grid->SetRowCount(1);
        grid->SetCells(1, 0, QStringLiteral("Command text"));
        grid->SetCurrentCell(1, 0);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$Co' is not a valid integer value.")});
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("Command text"));
    }

    // The longest command that can be sent edits as a short one does: keys and the mouse
    // act where the operator is, what is in view follows the cursor, and "Run" sends it.
    void longestCommandEditsInPlace() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QComboBox* box = form_->edtCommand;
        auto* editor = qobject_cast<TCommandLineEdit*>(box->lineEdit());
        QVERIFY(editor);
        box->setEditText(QStringLiteral("A5 ").repeated(65534) + QStringLiteral("5A"));
        QVERIFY(editor->DrawsItself());
        QTest::mouseClick(editor, Qt::LeftButton, {},
                          QPoint(editor->width() / 2, editor->height() / 2));
        QTest::keyClick(editor, Qt::Key_End);
        QVERIFY(editor->FirstShown() > 196000); // the end is in view
        QTest::keyClicks(editor, QStringLiteral("B"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, QStringLiteral("C"));
        QVERIFY(box->currentText().endsWith(QStringLiteral("A5 5C")));
        QTest::keyClick(editor, Qt::Key_Home);
        QCOMPARE(editor->FirstShown(), 0);
        // A click on the second pair's first digit puts the cursor there.
        const QFontMetricsF metrics(editor->font());
        QTest::mouseClick(
            editor, Qt::LeftButton, {},
            QPoint(editor->rect().left() + 4 +
                       static_cast<int>(metrics.horizontalAdvance(QStringLiteral("A5 "))),
                   editor->height() / 2));
        QCOMPARE(editor->cursorPosition(), 3);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, QStringLiteral("01"));
        QCOMPARE(box->currentText().left(12), QStringLiteral("A5 01 A5 A5 "));
        // The arrows move by a character, with Ctrl by a pair.
        QTest::keyClick(editor, Qt::Key_Left);
        QTest::keyClick(editor, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(editor->cursorPosition(), 3);
        QTest::keyClick(editor, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Right);
        QTest::keyClick(editor, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(editor->selectedText(), QStringLiteral(" "));
        QTest::keyClick(editor, Qt::Key_Right);
        QCOMPARE(editor->cursorPosition(), 6);
        QTest::keyClick(editor, Qt::Key_Left);
        // Copied as the operator selected it.
        QTest::keyClick(editor, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A5 01"));

        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        std::string expected = "\xA5\x01";
        for (int i = 2; i < 65534; ++i)
            expected += "\xA5";
        expected += "\x5C";
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(expected.size())),
                 QByteArray::fromStdString(expected));
        QCOMPARE(boxes_->Texts(), QStringList());

        // Short again, it is Qt's own line edit in every respect.
        box->setEditText(QStringLiteral("01 02"));
        QVERIFY(!editor->DrawsItself());
    }

    void commandTooLongIsRefused() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        form_->edtCommand->setEditText(QString(2 * 65536, QLatin1Char('7')));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("The command is 65536 bytes long; at most 65535 "
                                            "bytes can be sent at once.")});
        QCOMPARE(form_->Shape1->BrushColor(), Red);
        QVERIFY(pair.DrainPeer(300ms).empty());
    }
};

QTEST_MAIN(TForm1SendTest)
#include "unTest1Send_test.moc"
