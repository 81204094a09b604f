// The window against hostile files: command files that are huge, one enormous line, binary
// noise, or not files at all, and a "sys.ini" that is huge, binary, a folder or a link to
// one. Each loads or fails with its message, the window keeps answering, memory stays
// bounded, and nothing is written where it should not be.
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TOpenDialog.h"
#include "app/widgets/TStringGrid.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sanitizer's shadow memory multiplies use.
constexpr qint64 BigFileBytes = testsupport::Sanitized ? 20ll << 20 : 100ll << 20;

// Resident memory in MiB now and at its peak, from /proc.
struct Memory {
    // Both stay 0 if /proc has no such fields.
    long Now = 0, Peak = 0;
};
Memory ResidentMiB() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    // Reads the first word of each line as the key and then drops the rest of the line, so that
    // the next word read is again a key. The values are in KiB and are rounded down to whole MiB.
    while (status >> key) {
        if (key == "VmRSS:" && status >> kib)
            m.Now = kib / 1024;
        else if (key == "VmHWM:" && status >> kib)
            m.Peak = kib / 1024;
        status.ignore(4096, '\n');
    }
    return m;
}

// Void because QVERIFY and QCOMPARE return from the function they stand in. A failure here marks
// the test as failed, but the caller carries on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class HostileFilesTest : public windowtest::WindowTest {
    Q_OBJECT

private:
    // Read by the chooser at the moment it is called, so one installed chooser serves every
    // OpenFile of a test.
    QString chosen_;

    // The window, its start-up box about COM1 dropped, with the file chooser answering
    // chosen_.
    void MakeWindow() {
        // Qualified, because this method hides the fixture's one of the same name and would
        // otherwise call itself.
        WindowFixture::MakeWindow();
        // Done after the window is built, so the counts the tests make start from zero.
        boxes_->Clear();
        form_->OpenDialog1().SetChooser([this](QWidget*, const TOpenDialog&, QString& chosen) {
            chosen = chosen_;
            return true;
        });
    }

    void OpenFile(const QString& path) {
        // Must be set before the click: the click is handled before mouseClick returns, and the
        // chooser runs within it. For the same reason the callers can check the grid straight
        // afterwards.
        chosen_ = path;
        QTest::mouseClick(form_->openf, Qt::LeftButton);
    }

    // The event loop still runs timers and the grid still paints and scrolls.
    void ExpectResponsive() {
        // The timer can fire only when events are processed again, so a loop that is stuck shows
        // up as a timeout. Grabbing then forces a real paint at both ends of the grid.
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
        TStringGrid* grid = form_->StringGrid1;
        grid->scrollToBottom();
        QVERIFY(!form_->grab().isNull());
        grid->scrollToTop();
        QVERIFY(!grid->grab().isNull());
    }

    // Hidden and system entries are included so that a leftover temporary file shows under any
    // name. Sorting by name makes two listings comparable.
    QStringList Entries() const {
        return QDir(dir_->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

private slots:
    void hugeCommandFileLoadsWithBoundedMemory() {
        MakeWindow();
        const QString path = Path(QStringLiteral("huge.txt"));
        const QByteArray line = "01 03 00 00 00 0A C5 CD 11 22 33 44 55 66 77 88 99\r\n";
        // Whole lines only: each is 52 bytes with its CR LF, so 100 MiB gives 2016492 lines and a
        // file 16 bytes short of the full size.
        const qint64 lines = BigFileBytes / line.size();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Written 4096 lines at a time to keep this test's own memory small. The last piece
            // holds just what is left, 1260 lines for the 100 MiB file. The block closes the file,
            // and so flushes it, before the window opens it.
            const QByteArray chunk = line.repeated(4096);
            for (qint64 written = 0; written < lines; written += 4096)
                QVERIFY(file.write(written + 4096 <= lines
                                       ? chunk
                                       : line.repeated(static_cast<qsizetype>(lines - written))) >
                        0);
        }
        // Taken after the file is written, so that the cost of making it is already in the
        // starting figure.
        const Memory before = ResidentMiB();
        OpenFile(path);
        const Memory after = ResidentMiB();
        QVERIFY2(boxes_->Boxes().empty(), qPrintable(boxes_->Texts().join('\n')));
        // One row more than there are lines, because row 0 is the heading. Line n therefore sits
        // in row n, and the next check reads the last one without its CR LF.
        QCOMPARE(form_->StringGrid1->RowCount(), static_cast<int>(lines + 1));
        QCOMPARE(form_->StringGrid1->Cells(1, static_cast<int>(lines)),
                 QString::fromLatin1(line.chopped(2)));
        QCOMPARE(form_->CurrentFileName(), path);
        ExpectResponsive();
        // The file's bytes, the list buffer and the grid's texts, with room for allocators:
        // well under 20 times the file, and not a copy per row.
        const long fileMiB = static_cast<long>(BigFileBytes >> 20);
        qInfo("command file %ld MiB, %lld lines: resident %ld -> %ld MiB, peak %ld MiB", fileMiB,
              static_cast<long long>(lines), before.Now, after.Now, after.Peak);
        // For the 100 MiB file the limit is 2000 MiB. The peak covers the whole life of the
        // process, so a higher one reached before the load would count against it too.
        QVERIFY2(after.Peak - before.Now < 20 * fileMiB,
                 qPrintable(QStringLiteral("peak grew by %1 MiB").arg(after.Peak - before.Now)));

        // A shorter file afterwards gives the memory's worth of rows back to the grid.
        const QString small = Path(QStringLiteral("small.txt"));
        WriteBytes(small, "01\r\n");
        OpenFile(small);
        QCOMPARE(form_->StringGrid1->RowCount(), 2);
        ExpectResponsive();
    }

    void tenMebibyteLineLoadsStagesAndIsRefusedOnRun() {
        MakeWindow();
        const QString path = Path(QStringLiteral("long.txt"));
        const QByteArray pair = "A5 ";
        // 10 MiB divided by 3 gives 3495253 pairs, 10485759 characters, including a blank at the
        // very end. The size check on the cell shows that this blank is kept.
        const QByteArray text = pair.repeated((10 << 20) / pair.size());
        WriteBytes(path, text + "\r\n02\r\n");
        OpenFile(path);
        QVERIFY2(boxes_->Boxes().empty(), qPrintable(boxes_->Texts().join('\n')));
        QCOMPARE(form_->StringGrid1->RowCount(), 3);
        QCOMPARE(form_->StringGrid1->Cells(1, 1).size(), text.size());
        ExpectResponsive();

        // Staged with its CRC like any row; "Run" refuses what one send cannot carry.
        TStringGrid* grid = form_->StringGrid1;
        // Return stages the current row, so the row is selected and the grid focused first.
        grid->SetCurrentCell(1, 1);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        const QString staged = form_->edtCommand->currentText();
        // Only the length and the start of the staged text are pinned, not the CRC digits.
        QCOMPARE(staged.size(), text.size() + 7);
        QVERIFY(staged.startsWith(QString::fromLatin1(text)));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        // Exactly one box: the refusal is reported once, and it must name the limit.
        QCOMPARE(boxes_->Boxes().size(), size_t{1});
        QVERIFY2(boxes_->Texts().first().contains(QStringLiteral("65535")),
                 qPrintable(boxes_->Texts().first()));
        ExpectResponsive();
    }

    void binaryNoiseLoadsUpToItsFirstNulAndSavesAsRead() {
        MakeWindow();
        QByteArray noise(1 << 20, '\0');
        QRandomGenerator random(7);
        for (char& c : noise)
            c = static_cast<char>(random.bounded(1, 256)); // no NUL, which would end the text
        // The single NUL goes to byte 524288, the middle, so precisely the first half is expected
        // to load.
        noise[noise.size() / 2] = '\0';
        const QString path = Path(QStringLiteral("noise.txt"));
        WriteBytes(path, noise);
        OpenFile(path);
        QVERIFY2(boxes_->Boxes().empty(), qPrintable(boxes_->Texts().join('\n')));
        ExpectResponsive();

        // Saved back: the text before the NUL, every line end made CR LF, each byte as it was.
        QByteArray expected = noise.left(noise.size() / 2);
        // The order matters. CR LF is folded to LF first, as otherwise the lone CR step would make
        // two line ends of it. "a\r\nb\rc" becomes "a\nb\nc", gets its missing last end, and is
        // then widened to "a\r\nb\r\nc\r\n".
        expected.replace("\r\n", "\n").replace('\r', '\n');
        if (!expected.endsWith('\n'))
            expected += '\n';
        expected.replace("\n", "\r\n");
        QTest::mouseClick(form_->savef, Qt::LeftButton);
        QVERIFY2(boxes_->Boxes().empty(), qPrintable(boxes_->Texts().join('\n')));
        QCOMPARE(ReadBytes(path), expected);
    }

    void notAFileFailsWithItsMessageAndChangesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("unreadable") << "unreadable";
    }

    void notAFileFailsWithItsMessageAndChangesNothing() {
        QFETCH(QString, kind);
        if (kind == QStringLiteral("unreadable") && ::geteuid() == 0)
            QSKIP("root reads every file whatever its mode");
        const QString good = Path(QStringLiteral("good.txt"));
        WriteBytes(good, "01\r\n02\r\n");
        const QString bad = Path(QStringLiteral("bad"));
        // Each kind exists under the same name but cannot be read as a command file. The fifo has
        // no writer, so a plain blocking open would wait on it, which is why the time is measured
        // below.
        if (kind == QStringLiteral("folder"))
            QVERIFY(QDir().mkdir(bad));
        else if (kind == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0666), 0);
        else if (kind == QStringLiteral("link")) {
            QVERIFY(QDir().mkdir(Path(QStringLiteral("target"))));
            QVERIFY(QFile::link(Path(QStringLiteral("target")), bad));
        } else {
            WriteBytes(bad, "03\r\n");
            // Write permission alone, so the file is there but opening it for reading fails.
            QVERIFY(QFile::setPermissions(bad, QFile::WriteOwner));
        }
        MakeWindow();
        // A good file is loaded first, so that the failed open has a name and rows it could spoil.
        OpenFile(good);
        QCOMPARE(form_->StringGrid1->RowCount(), 3);

        QElapsedTimer clock;
        clock.start();
        OpenFile(bad);
        QVERIFY2(clock.elapsed() < 10000, "the window waited on the file");
        QCOMPARE(boxes_->Boxes().size(), size_t{1});
        // Only the start is compared, as the reason that follows can differ from kind to kind.
        QVERIFY2(boxes_->Texts().first().startsWith(QStringLiteral("Cannot open file \"") + bad +
                                                    QStringLiteral("\". ")),
                 qPrintable(boxes_->Texts().first()));
        QCOMPARE(form_->CurrentFileName(), good);
        QCOMPARE(form_->StringGrid1->RowCount(), 3);
        QCOMPARE(form_->StringGrid1->Cells(1, 2), QStringLiteral("02"));
        ExpectResponsive();
    }

    void hostileSettingsFileStartsQuietlyAndIsNeverWrittenThrough_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("huge") << "huge";
        QTest::newRow("binary") << "binary";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a folder") << "link";
    }

    void hostileSettingsFileStartsQuietlyAndIsNeverWrittenThrough() {
        QFETCH(QString, kind);
        const QString commands = Path(QStringLiteral("commands.txt"));
        WriteBytes(commands, "01\r\n");
        // Tells the checks at the end whether closing can replace the settings or has to leave a
        // folder alone.
        bool isFile = false;
        if (kind == QStringLiteral("huge")) {
            // A gigabyte, mostly a hole: only what three lines need may be read.
            WriteBytes(SettingsFile(), commands.toUtf8() + "\r\n 1\t\r\n1");
            QCOMPARE(::truncate(QFile::encodeName(SettingsFile()).constData(), 1ll << 30), 0);
            isFile = true;
        } else if (kind == QStringLiteral("binary")) {
            QByteArray noise(64 << 10, '\0');
            QRandomGenerator random(11);
            // NULs are allowed here, unlike in the command file noise above.
            for (char& c : noise)
                c = static_cast<char>(random.bounded(256));
            WriteBytes(SettingsFile(), noise);
            isFile = true;
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkdir(SettingsFile()));
        } else {
            QVERIFY(QDir().mkdir(Path(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(Path(QStringLiteral("elsewhere")), SettingsFile()));
        }
        // Taken once the settings entry and any link target exist, so that whatever differs later
        // was made by the window.
        const QStringList entriesBefore = Entries();

        QElapsedTimer clock;
        clock.start();
        MakeWindow();
        QVERIFY2(clock.elapsed() < 20000, "start-up read too much of sys.ini");
        QVERIFY2(boxes_->Boxes().empty(), qPrintable(boxes_->Texts().join('\n')));
        // The binary kind has no branch, because noise gives no settings to expect. For it, only a
        // quiet start and a proper rewrite at close are required.
        if (kind == QStringLiteral("huge")) {
            QCOMPARE(form_->CurrentFileName(), commands);
            QVERIFY(form_->CheckBox1->isChecked());
            QVERIFY(form_->CheckBox2->isChecked()); // "1", then NULs that count as blanks
        } else if (!isFile) {
            QCOMPARE(form_->CurrentFileName(), QString());
            QVERIFY(form_->CheckBox1->isChecked()); // the start state, as with no file
            QVERIFY(form_->CheckBox2->isChecked());
        }
        ExpectResponsive();

        form_->close();
        // This compares names only. What became of the contents is checked next.
        QCOMPARE(Entries(), entriesBefore); // no temporary file left, nothing new
        if (isFile) {
            // Closing writes the settings of this run in place of the hostile content.
            const QByteArray written = ReadBytes(SettingsFile());
            // Three CR LF, the last one at the very end, mean exactly three lines, so nothing of
            // the former content trails behind. On failure only the first 200 bytes are printed.
            QVERIFY2(written.endsWith("\r\n") && written.count("\r\n") == 3, written.left(200));
        } else {
            // isDir() follows links, so this holds for both kinds. It would fail if closing had
            // put a plain file in place of the folder or the link.
            QVERIFY(QFileInfo(SettingsFile()).isDir());
            const QString folder =
                kind == QStringLiteral("link") ? Path("elsewhere") : SettingsFile();
            // For the link, the target is examined, where a write through it would have landed.
            QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot));
        }
        // Settings that cannot be saved at close are passed over without a message.
        QVERIFY(boxes_->Boxes().empty());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(HostileFilesTest)
#include "HostileFiles_test.moc"
