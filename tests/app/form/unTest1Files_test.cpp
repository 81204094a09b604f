// The window's files: "sys.ini" read at the show step, command files opened and saved.
#include "tests/app/form/FormWindow.h"

class TForm1FilesTest : public FormWindow {
    Q_OBJECT

private slots:
    // The show step reads "sys.ini" once: check boxes, the last command file, the focus.
    void firstShowReadsSettings() {
        const QString commands = dir_->filePath(QStringLiteral("commands.txt"));
        WriteFileBytes(commands, "01 03 00 00 00 01\r\n0A 1\r\n");
        WriteFileBytes(SettingsFile(), commands.toUtf8() + "\r\n0\r\n1\r\n");
        MakeWindow();
        QVERIFY(!form_->CheckBox1->isChecked());
        QVERIFY(form_->CheckBox2->isChecked());
        TStringGrid* grid = form_->StringGrid1;
        QCOMPARE(grid->RowCount(), 3);
        QCOMPARE(grid->Cells(1, 0), QStringLiteral("Command "));
        QCOMPARE(grid->Cells(2, 0), QStringLiteral("Received"));
        QCOMPARE(grid->Cells(1, 2), QStringLiteral("0A 1"));
        QCOMPARE(form_->CurrentFileName(), commands);
        QCOMPARE(form_->OpenDialog1().FileName(), commands);
        QCOMPARE(QApplication::focusWidget(), grid);

        WriteFileBytes(commands, "02\r\n");
        form_->hide();
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(grid->RowCount(), 3);
    }

    // "Open File" through its dialog, cancelled or not, and "Save File".
    void openAndSaveFiles() {
        MakeWindow();
        boxes_->Clear();
        const QString first = dir_->filePath(QStringLiteral("first.txt"));
        WriteFileBytes(first, "01\n02\n03");
        QString answer;
        int shown = 0;
        form_->OpenDialog1().SetChooser([&](QWidget*, const TOpenDialog&, QString& chosen) {
            ++shown;
            chosen = answer;
            return !answer.isEmpty();
        });

        // Cancelled with no name ever set: nothing.
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(shown, 1);
        QCOMPARE(form_->StringGrid1->RowCount(), 2);
        QCOMPARE(form_->CurrentFileName(), QString());
        // "Save File" with no file in use: nothing, no message.
        QTest::mouseClick(form_->savef, Qt::LeftButton);
        QVERIFY(!QFile::exists(SettingsFile()));

        answer = first;
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(form_->StringGrid1->RowCount(), 4);
        QCOMPARE(form_->StringGrid1->Cells(1, 0), QStringLiteral("Command text"));
        QCOMPARE(form_->StringGrid1->Cells(1, 3), QStringLiteral("03"));

        // Cancelled with a name: that file is read again.
        form_->StringGrid1->SetCells(1, 1, QStringLiteral("edited"));
        answer.clear();
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(form_->StringGrid1->Cells(1, 1), QStringLiteral("01"));

        form_->StringGrid1->SetCells(1, 2, QStringLiteral("AA"));
        QTest::mouseClick(form_->savef, Qt::LeftButton);
        QCOMPARE(ReadFileBytes(first), QByteArray("01\r\nAA\r\n03\r\n"));
        QCOMPARE(ReadFileBytes(SettingsFile()), first.toUtf8());
        // Confirmed in the status bar, without a box; the hint comes back.
        QCOMPARE(form_->StatusBar1Panel1->text(), QStringLiteral("Saved 3 commands to first.txt"));
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join(QLatin1Char('\n'))));
        QTRY_COMPARE_WITH_TIMEOUT(form_->StatusBar1Panel1->text(), Hint,
                                  TStatusNotice::SHOWN_MS + 5000);

        // The dialog opens where the file in use is; once it is gone, in its folder with
        // no stale name; once the folder is gone too, in the user's home.
        const struct {
            QString name;
            QString folder;
            QString selected;
        } starts[] = {
            {first, dir_->path(), QStringLiteral("first.txt")},
            {dir_->filePath(QStringLiteral("gone.txt")), dir_->path(), QString()},
            {dir_->filePath(QStringLiteral("gone/x.txt")), QDir::homePath(), QString()},
            {QString(), QDir::homePath(), QString()},
        };
        for (const auto& start : starts) {
            TOpenDialog dialog(nullptr);
            dialog.SetFileName(start.name);
            QString selected = QStringLiteral("stale");
            QCOMPARE(QDir(dialog.StartFolder(selected)), QDir(start.folder));
            QCOMPARE(selected, start.selected);
        }

        // A file gone since: error box, nothing changed.
        QVERIFY(QFile::remove(first));
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(boxes_->Texts().size(), 1);
        QVERIFY2(boxes_->Texts()[0].startsWith(QStringLiteral("Cannot open file \"") + first),
                 qPrintable(boxes_->Texts()[0]));
        QCOMPARE(form_->StringGrid1->Cells(1, 2), QStringLiteral("AA"));
        QCOMPARE(form_->CurrentFileName(), first);
    }
};

QTEST_MAIN(TForm1FilesTest)
#include "unTest1Files_test.moc"
