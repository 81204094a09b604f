// The window's looks: every caption it shows fits where it is seen, measured with the
// font in use; long port paths show their end; the grid and the reply box stay inside.
// Run at the default scale and again at a larger one (QT_SCALE_FACTOR, as a user's font
// scaling reaches a window whose fonts are given in pixels).
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TElidedLabel.h"
#include "app/widgets/TGroupBox.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>

namespace {

const QString LongPort =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

// The part of widget that can be seen, in window coordinates: clipped by every parent
// (inside its frame, where it has one) and by the window.
QRect VisibleRect(const QWidget* widget, const QWidget* window) {
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent && parent != window;
         parent = parent->parentWidget()) {
        const auto* frame = qobject_cast<const QFrame*>(parent);
        const QRect clip = frame ? frame->contentsRect() : parent->rect();
        visible &= QRect(parent->mapTo(window, clip.topLeft()), clip.size());
    }
    return visible & window->rect();
}

// A visible sibling stacked above widget or one of its parents, overlapping rect.
const QWidget* CoveredBy(const QWidget* widget, const QWidget* window, const QRect& rect) {
    for (const QWidget* level = widget; level && level != window; level = level->parentWidget()) {
        const QWidget* parent = level->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(level) + 1; i < siblings.size(); ++i) {
            const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
            if (sibling && sibling->isVisible() && !sibling->isWindow() &&
                QRect(sibling->mapTo(window, QPoint(0, 0)), sibling->size()).intersects(rect))
                return sibling;
        }
    }
    return nullptr;
}

struct Caption {
    QString text;
    QRect rect;       // where the whole text is drawn, in the widget's coordinates
    bool cut = false; // drawn shortened
};

// The caption a control shows, where it draws it; nothing for a control without one.
std::optional<Caption> CaptionOf(const QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    const auto place = [&](const QRect& room, int flags, QString text) {
        // Trailing blanks of a text that starts at the left draw nothing.
        if (flags & Qt::AlignLeft)
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
        return Caption{text, metrics.boundingRect(room, flags, text)};
    };
    if (const auto* label = qobject_cast<const TElidedLabel*>(widget)) {
        Caption caption =
            place(label->contentsRect(), int(label->alignment()), label->DisplayedText());
        caption.cut = label->Elided();
        return caption;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return place(label->contentsRect(), int(label->alignment()), label->text());
    if (const auto* box = qobject_cast<const TGroupBox*>(widget)) {
        if (box->title().isEmpty())
            return std::nullopt;
        const QRect title = box->TitleRect();
        Caption caption{box->title(),
                        QRect(title.topLeft(),
                              QSize(metrics.horizontalAdvance(box->title()), metrics.height()))};
        caption.cut = caption.rect.width() > title.width();
        return caption;
    }
    if (const auto* button = dynamic_cast<const TBitBtn*>(widget))
        return place(button->CaptionRect(), Qt::AlignCenter, button->text());
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        const QRect room =
            check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        return place(room, Qt::AlignLeft | Qt::AlignVCenter, check->text());
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return place(room, Qt::AlignCenter, button->text());
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        if (!combo->isEditable() || combo->currentText().isEmpty())
            return std::nullopt;
        // A line edit keeps two pixels clear on either side of its text.
        const QLineEdit* edit = combo->lineEdit();
        const QRect room = edit->geometry().adjusted(2, 0, -2, 0);
        Caption caption = place(room, Qt::AlignLeft | Qt::AlignVCenter, combo->currentText());
        caption.cut = caption.rect.width() > room.width();
        return caption;
    }
    return std::nullopt;
}

// Every visible caption that is cut, sticks out of what can be seen of it, or lies under
// another control, one line each.
QStringList CaptionFaults(const QWidget* window) {
    QStringList faults;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        const std::optional<Caption> caption = CaptionOf(widget);
        if (!caption || caption->text.isEmpty())
            continue;
        const QRect text = caption->rect.translated(widget->mapTo(window, QPoint(0, 0)));
        const QRect visible = VisibleRect(widget, window);
        const QString where =
            widget->objectName() + QStringLiteral(" \"") + caption->text + QStringLiteral("\"");
        if (caption->cut)
            faults << where + QStringLiteral(" is shortened");
        if (!visible.contains(text))
            faults << where + QStringLiteral(" needs %1,%2 %3x%4 but %5,%6 %7x%8 is seen")
                                  .arg(text.x())
                                  .arg(text.y())
                                  .arg(text.width())
                                  .arg(text.height())
                                  .arg(visible.x())
                                  .arg(visible.y())
                                  .arg(visible.width())
                                  .arg(visible.height());
        if (const QWidget* cover = CoveredBy(widget, window, text))
            faults << where + QStringLiteral(" lies under ") + cover->objectName() +
                          QStringLiteral(" (%1,%2 %3x%4)")
                              .arg(text.x())
                              .arg(text.y())
                              .arg(text.width())
                              .arg(text.height());
    }
    return faults;
}

QString ToolTipAt(QWidget* widget) {
    QHelpEvent help(QEvent::ToolTip, widget->rect().center(),
                    widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &help);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : widget->toolTip();
    QToolTip::hideText();
    return shown;
}

} // namespace

class WindowLooksTest : public windowtest::WindowTest {
    Q_OBJECT

private slots:
    // At start, with a port's state shown, and with a notice in the status bar.
    void captionsFit() {
        MakeWindow();
        QStringList faults = CaptionFaults(form_.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QCOMPARE(form_->Label3->text(), QStringLiteral("COM1   Closed"));
        faults = CaptionFaults(form_.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The group boxes' titles stand clear of the controls inside them, and the frame's top
    // line runs through the title's height, not below it.
    void groupBoxTitlesClear() {
        MakeWindow();
        const QList<TGroupBox*> boxes = form_->findChildren<TGroupBox*>();
        QVERIFY(boxes.size() >= 4);
        for (const TGroupBox* box : boxes) {
            if (box->title().isEmpty())
                continue;
            const QRect title = box->TitleRect();
            QVERIFY2(title.top() < box->FrameRect().top() &&
                         box->FrameRect().top() < title.bottom(),
                     qPrintable(box->objectName()));
            for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible())
                    QVERIFY2(
                        !child->geometry().intersects(title),
                        qPrintable(box->objectName() + QLatin1Char(' ') + child->objectName()));
        }
    }

    // A long port path: the status label and the port box show its end, the tool tip the
    // whole of it, and the list opens wide enough for it.
    void longPortPathShowsItsEnd() {
        MakeWindow();
        form_->ComboBox1->setEditText(LongPort);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton); // no such port: the name stays set
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        const QString status = LongPort + QStringLiteral("   Closed");
        QCOMPARE(form_->Label3->text(), status);

        auto* label = qobject_cast<TElidedLabel*>(form_->Label3);
        QVERIFY(label);
        QVERIFY(label->Elided());
        QVERIFY(label->DisplayedText().endsWith(QStringLiteral("port0   Closed")));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->DisplayedText()) <=
                label->contentsRect().width());
        QCOMPARE(windowtest::ShownText(ToolTipAt(label)), status);

        QLineEdit* edit = form_->ComboBox1->lineEdit();
        QCOMPARE(edit->cursorPosition(), LongPort.size());
        QCOMPARE(windowtest::ShownText(form_->ComboBox1->toolTip()), LongPort);

        form_->ComboBox1->addItem(LongPort);
        QVERIFY(form_->ComboBox1->view()->minimumWidth() >=
                form_->ComboBox1->view()->fontMetrics().horizontalAdvance(LongPort));

        // Short again: nothing shortened, no tool tip over the label.
        form_->ComboBox1->setEditText(QStringLiteral("COM2"));
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QCOMPARE(form_->Label3->text(), QStringLiteral("COM2   Closed"));
        QVERIFY(!label->Elided());
        QCOMPARE(ToolTipAt(label), QString());
    }

    // The grid's last column takes the spare width: a vertical scroll bar brings no
    // horizontal one; only a window too narrow for the laid-out columns does.
    void gridScrollsSidewaysOnlyWhenNeeded() {
        MakeWindow();
        TStringGrid* grid = form_->StringGrid1;
        const auto sum = [grid] {
            int total = 0;
            for (int col = 1; col < grid->ColCount(); ++col)
                total += grid->ColWidths(col);
            return total;
        };
        for (int rows : {2, 200}) {
            grid->SetRowCount(rows);
            QTRY_COMPARE(grid->verticalScrollBar()->isVisible(), rows > 2);
            QVERIFY(!grid->horizontalScrollBar()->isVisible());
            QCOMPARE(sum(), grid->viewport()->width());
            QCOMPARE(grid->ColWidths(1), 468);
            QCOMPARE(grid->ColWidths(2), 126);
            QVERIFY(grid->ColWidths(3) >= 74);
        }
        form_->resize(form_->width() + 120, form_->height());
        QTRY_COMPARE(sum(), grid->viewport()->width());
        QVERIFY(!grid->horizontalScrollBar()->isVisible());

        form_->resize(500, form_->height());
        QTRY_VERIFY(grid->horizontalScrollBar()->isVisible());
        QCOMPARE(grid->ColWidths(3), 74);
    }

    // The reply box ends inside the panel, its scroll bar inside the window, at any width.
    void replyBoxInsideWindow() {
        MakeWindow();
        form_->edtresp->SetText(QStringLiteral("01 03 02 10 00 DC 53\n").repeated(40));
        for (int width : {form_->width(), form_->width() + 100, 600}) {
            form_->resize(width, form_->height());
            QTRY_COMPARE(form_->Panel1->width(), form_->centralWidget()->width());
            const QRect panel = form_->Panel1->contentsRect();
            QVERIFY(form_->edtresp->geometry().right() < panel.right());
            QCOMPARE(form_->edtresp->geometry().topLeft(), QPoint(64, 32));
            QCOMPARE(form_->edtresp->height(), 65);
            const auto shownBars = [this] {
                QList<QScrollBar*> shown;
                for (QScrollBar* bar : form_->edtresp->findChildren<QScrollBar*>())
                    if (bar->isVisible())
                        shown << bar;
                return shown;
            };
            QTRY_VERIFY(!shownBars().isEmpty());
            for (const QScrollBar* bar : shownBars())
                QCOMPARE(VisibleRect(bar, form_.get()).size(), bar->size());
        }
    }
};

QTEST_MAIN(WindowLooksTest)
#include "WindowLooks_test.moc"
