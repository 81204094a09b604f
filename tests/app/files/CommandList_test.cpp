/*
 * Drives TCommandList and TSysIni together with real files and a recording grid in place of the
 * window's. A load puts the file's lines in column 1 from row 1 on, with the headings in row 0; a
 * save takes those rows back to the file in use, and then sys.ini receives its name. Reading
 * sys.ini closes the circle: it sets two boxes through callbacks and hands the stored name back to
 * the command list, which loads it. The tests also pin down what must stay untouched when one of
 * these steps fails.
 */
#include "app/files/CommandList.h"
#include "app/files/FileErrors.h"
#include "app/files/SysIni.h"
#include "app/files/TextCodec.h"
#include "exchange/Staging.h"
#include "tests/app/files/FileTestSupport.h"

#include <QMap>
#include <optional>

namespace {

using filetest::ReadBytes;
using filetest::RunAsOrdinaryUser;
using filetest::TempFolder;

// The string grid as the command list sees it: cells survive a shrinking row count, as
// the window's grid keeps them, so a test can see which cells were really rewritten.
class TRecordingGrid : public TCommandGrid {
public:
    // A cell that was never set reads as an empty string.
    QString Cells(int col, int row) const override { return cells_.value({col, row}); }
    // Rows must exist before they are filled: a load that wrote its cells before raising the row
    // count would fail here.
    void SetCells(int col, int row, const QString& text) override {
        EXPECT_LT(row, rowCount_) << "cell written outside the grid";
        cells_[{col, row}] = text;
    }
    int RowCount() const override { return rowCount_; }
    // Leaves the cells alone and notes whether the count was ever 1; the note is not cleared when
    // the count grows again.
    void SetRowCount(int rowCount) override {
        rowCount_ = rowCount;
        if (rowCount == 1) {
            headingRowGone_ = true;
        }
    }
    // The command list never marks rows.
    void SetRowMark(int, TRowMark, const QString&) override { ADD_FAILURE() << "row marked"; }
    TRowMark RowMark(int) const override { return TRowMark::None; }

    // Stops at the row count, so the heading comes first and cells kept beyond the last row do not
    // appear.
    QStringList Column(int col) const {
        QStringList texts;
        for (int row = 0; row < rowCount_; ++row) {
            texts.append(Cells(col, row));
        }
        return texts;
    }
    bool headingRowGone_ = false;

private:
    // The count before any load; tests compare with 2 to see that nothing was loaded.
    int rowCount_ = 2;
    QMap<QPair<int, int>, QString> cells_;
};

class CommandListTest : public ::testing::Test {
protected:
    // The order of these members matters, as they are built from top to bottom: list takes grid,
    // and ini takes its path from folder.
    TempFolder folder;
    TRecordingGrid grid;
    TCommandList list{grid};
    TSysIni ini{folder.Path("sys.ini")};

    // "Save File": the list, then the name of the file in sys.ini.
    void Save() {
        // If this throws, the next line is not reached and sys.ini keeps its content.
        list.SaveCommandFile();
        ini.RecordFileName(list.CurrentFileName());
    }
};

// What the window gives TSysIni::Read, the load going to `commands`.
TSysIniControls Controls(TCommandList& commands, std::function<void(bool)> box1,
                         std::function<void(bool)> box2,
                         std::function<void(const QString&)> preset) {
    // The last callback holds commands by reference, so the list must outlive the controls
    // returned here.
    return {std::move(box1), std::move(box2), std::move(preset),
            [&commands](const QString& name) { commands.StartUpFileChosen(name); }};
}

// Staged from the grid, row 1 of a file with a byte order mark is its command alone; the
// mark stays with the file, not with the row, and a later file without one gets none.
TEST_F(CommandListTest, AByteOrderMarkStaysWithTheFileNotWithRowOne) {
    const QByteArray content = "\xEF\xBB\xBF"
                               "01 03 00 00 00 01\r\n02\r\n";
    const QString path = folder.Write("bom.txt", content);
    list.LoadCommandFile(path, "h1", "h2", "h3");
    EXPECT_EQ(grid.Cells(1, 1), "01 03 00 00 00 01");
    EXPECT_EQ(Staging::StagedText(GridTextToBytes(grid.Cells(1, 1)).toStdString(), true),
              "01 03 00 00 00 01 78 8E ");
    Save();
    EXPECT_EQ(ReadBytes(path).toHex(' '), content.toHex(' '));
    const QString plain = folder.Write("plain.txt", "01\r\n");
    list.LoadCommandFile(plain, "h1", "h2", "h3");
    grid.SetCells(1, 1, "02");
    Save();
    EXPECT_EQ(ReadBytes(plain), "02\r\n");
}

TEST_F(CommandListTest, LoadFillsColumnOneAndTheHeadings) {
    // Set before the load to show that a load leaves the cells below the other two headings alone.
    grid.SetCells(2, 1, "kept");
    // CR LF and then LF make an empty second line, so three commands and the heading row give four
    // rows.
    const QString path = folder.Write("list.txt", "01 03\r\n\n02 04");
    list.LoadCommandFile(path, "h1", "h2", "h3");
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.Column(1), (QStringList{"h1", "01 03", "", "02 04"}));
    EXPECT_EQ(grid.Cells(2, 0), "h2");
    EXPECT_EQ(grid.Cells(3, 0), "h3");
    EXPECT_EQ(grid.Cells(2, 1), "kept");
    EXPECT_EQ(list.CurrentFileName(), path);
    EXPECT_EQ(list.ListBox1(), (QStringList{"01 03", "", "02 04"}));
    // A load that has lines must not pass through a row count of 1 on its way to the final one.
    EXPECT_FALSE(grid.headingRowGone_);
}

TEST_F(CommandListTest, OpenFileUsesItsHeadingsAndIgnoresAnEmptyName) {
    list.OpenFileChosen("");
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(list.CurrentFileName(), "");
    list.OpenFileChosen(folder.Write("list.txt", "01\r\n"));
    EXPECT_EQ(grid.Column(1), (QStringList{"Command text", "01"}));
    EXPECT_EQ(grid.Cells(2, 0), "Received ");
    EXPECT_EQ(grid.Cells(3, 0), "Run time(ms)");
}

TEST_F(CommandListTest, FailedLoadLeavesGridAndFileInUse) {
    const QString first = folder.Write("first.txt", "01\r\n02\r\n");
    list.OpenFileChosen(first);
    const QString gone = folder.Path("gone.txt");
    try {
        list.OpenFileChosen(gone);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message(), "Cannot open file \"" + gone.toStdString() +
                                       "\". The system cannot find the file specified");
    }
    EXPECT_EQ(grid.Column(1), (QStringList{"Command text", "01", "02"}));
    EXPECT_EQ(list.CurrentFileName(), first);
    // ListBox1 does not share the fate of the grid: after the failed load it is expected empty,
    // while the grid and the name still belong to the first file.
    EXPECT_TRUE(list.ListBox1().isEmpty());
}

// The count goes from 5 rows to 3, but the recording grid still holds "3" and "4" in rows 3 and 4.
// A save that did not stop at the row count would add them to the shorter file.
TEST_F(CommandListTest, ShorterFileAfterALongerOneLeavesOnlyItsRows) {
    list.OpenFileChosen(folder.Write("long.txt", "1\r\n2\r\n3\r\n4\r\n"));
    const QString shorter = folder.Write("short.txt", "a\r\nb\r\n");
    list.OpenFileChosen(shorter);
    EXPECT_EQ(grid.Column(1), (QStringList{"Command text", "a", "b"}));
    Save();
    EXPECT_EQ(ReadBytes(shorter), "a\r\nb\r\n");
}

TEST_F(CommandListTest, EmptyFileLeavesOneOrdinaryRowAndSavesEmpty) {
    const QString path = folder.Write("empty.txt", "");
    list.OpenFileChosen(path);
    // With no commands only row 0 is left. It holds the heading, and since saving starts at row 1,
    // an edit there does not reach the file.
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_TRUE(grid.headingRowGone_);
    EXPECT_EQ(grid.Cells(1, 0), "Command text");
    grid.SetCells(1, 0, "edited row 0 is not saved");
    Save();
    EXPECT_EQ(ReadBytes(path), "");
    // RecordFileName leaves the path alone in sys.ini, without a line end or box lines.
    EXPECT_EQ(ReadBytes(folder.Path("sys.ini")), path.toUtf8());
}

TEST_F(CommandListTest, SaveWritesEditsThroughListBox1ThenThePathAloneToSettings) {
    const QString path = folder.Write("list.txt", "01 03\n02");
    list.OpenFileChosen(path);
    // Row 2 is the second command, because row 0 is the heading.
    grid.SetCells(1, 2, "edited");
    Save();
    EXPECT_EQ(ReadBytes(path), "01 03\r\nedited\r\n");
    EXPECT_EQ(list.ListBox1(), (QStringList{"01 03", "edited"}));
    EXPECT_EQ(ReadBytes(folder.Path("sys.ini")), path.toUtf8());
}

TEST_F(CommandListTest, SaveBeforeAnyLoadDoesNothing) {
    EXPECT_NO_THROW(list.SaveCommandFile());
    // Also shows that building the fixture's TSysIni creates no sys.ini.
    EXPECT_TRUE(folder.Entries().isEmpty());
}

TEST_F(CommandListTest, SaveWithReadOnlySettingsWritesTheListThenRaises) {
    const QString path = folder.Write("list.txt", "01\r\n");
    const QString settings = folder.Write("sys.ini", "old\r\n1\r\n1\r\n", 0444);
    list.OpenFileChosen(path);
    grid.SetCells(1, 1, "02");
    try {
        Save();
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.Message(), "File access denied");
    }
    // The list was already on disk when sys.ini refused, so the edit is kept although Save raised.
    EXPECT_EQ(ReadBytes(path), "02\r\n");
    EXPECT_EQ(ReadBytes(settings), "old\r\n1\r\n1\r\n");

    // Nor is anything written at close, and nothing is said.
    ini.Write(list.CurrentFileName(), false, false);
    EXPECT_EQ(ReadBytes(settings), "old\r\n1\r\n1\r\n");
}

TEST_F(CommandListTest, FailedCommandFileSaveSkipsTheSettingsRewrite) {
    const QString settings = folder.Write("sys.ini", "old\r\n1\r\n1\r\n");
    const QString path = folder.Write("list.txt", "01\r\n");
    list.OpenFileChosen(path);
    ::chmod(QFile::encodeName(path).constData(), 0444);
    // The exception leaves Save between its two steps, which is why sys.ini still has its three
    // old lines below.
    EXPECT_THROW(Save(), EFCreateError);
    EXPECT_EQ(ReadBytes(path), "01\r\n");
    EXPECT_EQ(ReadBytes(settings), "old\r\n1\r\n1\r\n");
}

// What TSysIni::Read did to the window, in order.
struct TShown {
    // No value means the callback was never called, which is different from being called with
    // false.
    std::optional<bool> checkBox1, checkBox2;
    QStringList presets;
};

// One sys.ini content and what Read should do with it. LIST and MISSING in the content stand for
// the full paths of a file that exists and one that does not; focus is the value Read should
// return.
struct TReadSettingsCase {
    const char* name;
    std::optional<QByteArray> settings; // none: no sys.ini at all
    bool focus;
    std::optional<bool> checkBox1, checkBox2;
    bool loaded;
};

TEST(CommandListReadSettings, SetsBoxesLoadsTheFileAndSaysWhetherToFocus) {
    const TReadSettingsCase cases[] = {
        {"no settings file", std::nullopt, false, std::nullopt, std::nullopt, false},
        {"as written at close", "LIST\r\n1\r\n0\r\n", true, true, false, true},
        {"blanks and tabs around 1", "LIST\n \t1 \n\t1\n", true, true, true, true},
        {"one line, after a save", "LIST", true, false, false, true},
        {"empty line 1", "\r\n1\r\n1\r\n", true, true, true, false},
        {"file that cannot be opened", "MISSING\r\n1\r\n1\r\n", false, true, true, false},
        {"blanks around the path", " LIST\r\n0\r\n0\r\n", false, false, false, false},
    };
    for (const TReadSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString list = folder.Write("list.txt", "01 03\r\n");
        const QString missing = folder.Path("missing.txt");
        // Without settings no sys.ini is written, so neither box callback may run.
        if (c.settings) {
            QByteArray content = *c.settings;
            content.replace("LIST", list.toUtf8()).replace("MISSING", missing.toUtf8());
            folder.Write("sys.ini", content);
        }
        TRecordingGrid grid;
        TCommandList commands(grid);
        TShown shown;
        const bool focus = TSysIni(folder.Path("sys.ini"))
                               .Read(Controls(
                                   commands, [&](bool checked) { shown.checkBox1 = checked; },
                                   [&](bool checked) { shown.checkBox2 = checked; },
                                   [&](const QString& name) { shown.presets.append(name); }));
        EXPECT_EQ(focus, c.focus);
        EXPECT_EQ(shown.checkBox1, c.checkBox1);
        EXPECT_EQ(shown.checkBox2, c.checkBox2);
        if (c.loaded) {
            EXPECT_EQ(shown.presets, QStringList{list});
            EXPECT_EQ(commands.CurrentFileName(), list);
            // The start-up load has its own headings: "Command " here, where OpenFileChosen gives
            // "Command text".
            EXPECT_EQ(grid.Column(1), (QStringList{"Command ", "01 03"}));
            EXPECT_EQ(grid.Cells(2, 0), "Received");
            EXPECT_EQ(grid.Cells(3, 0), "Run time(ms)");
        } else {
            // Nothing loaded means the grid is as it was built: two rows and no heading text, even
            // where opening the file was tried and failed.
            EXPECT_EQ(commands.CurrentFileName(), "");
            EXPECT_EQ(grid.RowCount(), 2);
            EXPECT_EQ(grid.Cells(1, 0), "");
        }
    }
}

TEST(CommandListReadSettings, SettingsFolderThatIsAFolderIsSwallowed) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("sys.ini"));
    TRecordingGrid grid;
    TCommandList commands(grid);
    bool touched = false;
    // Read has to give up before it calls anything: the first callback would set touched, and
    // calling one of the two empty ones would throw std::bad_function_call.
    EXPECT_FALSE(TSysIni(folder.Path("sys.ini"))
                     .Read(Controls(commands, [&](bool) { touched = true; }, {}, {})));
    EXPECT_FALSE(touched);
}

TEST_F(CommandListTest, WriteSettingsRecordsTheFileInUseAndBothBoxes) {
    ini.Write(list.CurrentFileName(), true, true);
    EXPECT_EQ(ReadBytes(folder.Path("sys.ini")), "\r\n1\r\n1\r\n");
    // The blank in the name checks that the path comes back whole from its line.
    const QString path = folder.Write("a list.txt", "01\r\n");
    list.OpenFileChosen(path);
    ini.Write(list.CurrentFileName(), false, true);
    EXPECT_EQ(ReadBytes(folder.Path("sys.ini")), path.toUtf8() + "\r\n0\r\n1\r\n");

    // And the next start reads back what this one wrote.
    TRecordingGrid next;
    // A fresh list on a fresh grid, so the file name checked at the end can only have come from
    // sys.ini.
    TCommandList restarted(next);
    std::optional<bool> box1, box2;
    EXPECT_TRUE(TSysIni(folder.Path("sys.ini"))
                    .Read(Controls(
                        restarted, [&](bool c) { box1 = c; }, [&](bool c) { box2 = c; },
                        [](const QString&) {})));
    EXPECT_EQ(box1, false);
    EXPECT_EQ(box2, true);
    EXPECT_EQ(restarted.CurrentFileName(), path);
}

TEST(CommandListWriteSettings, FolderThatMayNotBeWrittenLosesTheSettingsSilently) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("bin"));
    ::chmod(QFile::encodeName(folder.Path("bin")).constData(), 0755);
    const QString settings = folder.Path("bin/sys.ini");
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        // An exception from Write would make the child report failure, so passing means that the
        // refusal stayed silent.
        TSysIni(settings).Write("", true, true);
        return true;
    }));
    EXPECT_FALSE(QFileInfo::exists(settings));
    // No temporary file may be left beside the settings that could not be written either.
    EXPECT_TRUE(folder.Entries(folder.Path("bin")).isEmpty());
}

} // namespace
