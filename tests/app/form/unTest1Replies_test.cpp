// Replies in the reply box: shown as they come, a stream that never holds up the loop, a
// full box that says what it no longer shows.
#include "tests/app/form/FormWindow.h"
#include "tests/support/BlockCounter.h"

class TForm1RepliesTest : public FormWindow {
    Q_OBJECT

private slots:
    // A device that streams faster than the window can show: other work queued on the
    // window's loop runs within a slice of the backlog, not after all of it.
    void aStreamNeverHoldsUpTheLoop() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton); // append: every block stays
        std::atomic<bool> stop{false};
        std::thread farEnd([&] {
            const int fd = pair.PeerFd();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const std::string filler(4096, '\x5A');
            while (!stop) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10) == 1 && (p.revents & POLLOUT)) [[maybe_unused]]
                    const ssize_t n = ::write(fd, filler.data(), filler.size());
            }
        });
        const std::size_t fullBlock = READ_BUFFER_SIZE + ReceiveBacklog::BLOCK_OVERHEAD;
        // At least 64 blocks, 640 ms of pauses alone, wait for the window.
        QTRY_VERIFY_WITH_TIMEOUT(serialtest::ReceivedBacklogBytes() >= 64 * fullBlock, 10000);

        QElapsedTimer clock;
        qint64 ranAfter = -1;
        qsizetype shownThen = 0;
        const qsizetype shownBefore = form_->edtresp->Length();
        clock.start();
        QTimer::singleShot(0, form_.get(), [&] {
            ranAfter = clock.elapsed();
            shownThen = form_->edtresp->Length();
        });
        QTRY_VERIFY_WITH_TIMEOUT(ranAfter >= 0, 30000);
        stop = true;
        farEnd.join();
        const qsizetype blocksShown = (shownThen - shownBefore) / (3 * READ_BUFFER_SIZE);
        QVERIFY2(ranAfter < 500,
                 qPrintable(QStringLiteral("the timer waited %1 ms behind %2 blocks")
                                .arg(ranAfter)
                                .arg(blocksShown)));
        QVERIFY2(blocksShown <= 16, qPrintable(QString::number(blocksShown)));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // When the reply box must let its oldest text go, the status bar says how much.
    void aFullReplyBoxSaysWhatItNoLongerShows() {
        MakeWindow();
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        form_->edtresp->SetText(QString(TRichEdit::MAX_TEXT_LENGTH - 3, QLatin1Char('x')));
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
        char block[] = {1, 2, 3, 4};
        form_->Comm1ReceiveData(form_->Comm1(), block, 4); // 12 characters, 9 too many
        QCOMPARE(form_->edtresp->Length(), TRichEdit::MAX_TEXT_LENGTH);
        QVERIFY(form_->edtresp->Text().endsWith(QStringLiteral("xxx01 02 03 04 ")));
        QVERIFY(form_->ReplyDroppedNotice->isVisible());
        QCOMPARE(form_->ReplyDroppedNotice->text(),
                 QStringLiteral("Reply box full: the oldest 3 bytes (9 characters) are no "
                                "longer shown"));
        // Replace mode sets the box afresh: nothing is missing from it any more.
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        form_->Comm1ReceiveData(form_->Comm1(), block, 1);
        QCOMPARE(form_->edtresp->Text(), QStringLiteral("01 "));
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
    }

    void replies_data() {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("shown");
        QTest::newRow("replace") << true << QStringLiteral("03 ");
        QTest::newRow("append") << false << QStringLiteral("\n01 02 03 ");
    }

    void replies() {
        QFETCH(bool, replace);
        QFETCH(QString, shown);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        if (!replace)
            QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        QCOMPARE(form_->CheckBox1->isChecked(), replace);

        pair.WritePeer("\x01\x02");
        QTRY_VERIFY_WITH_TIMEOUT(form_->edtresp->Text().endsWith(QStringLiteral("01 02 ")),
                                 windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Shape1->BrushColor(), Green);
        pair.WritePeer("\x03");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text(), shown, windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Shape1->BrushColor(), Green);
        QCOMPARE(boxes_->Texts(), QStringList());
    }
};

QTEST_MAIN(TForm1RepliesTest)
#include "unTest1Replies_test.moc"
