// The window's controls as laid out: their places, sizes, fonts and colours, and how the
// command area and the command row give and take room as the window's size changes.
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

class TForm1UiTest : public windowtest::WindowTest {
    Q_OBJECT

private slots:
    void geometryOfFixedControls() {
        MakeWindow();
        QCOMPARE(form_->frameGeometry(), QRect(223, 88, 709, 563));
        QCOMPARE(form_->ToolBar1->height(), 44);
        QCOMPARE(form_->ToolBar1->y(), 0);
        QCOMPARE(form_->Panel1->height(), 101);
        QCOMPARE(form_->Panel1->y(), 44);
        QCOMPARE(form_->StatusBar1->height(), 19);

        // Inside the toolbar, positions count from inside its border.
        const QPoint inside = form_->ToolBar1->contentsRect().topLeft();
        struct Placed {
            QWidget* widget;
            QRect rect;
        };
        const Placed toolbar[] = {
            {form_->btnOpen, {0, 0, 55, 39}},      {form_->btnClose, {55, 0, 55, 39}},
            {form_->openf, {110, 0, 55, 39}},      {form_->savef, {165, 0, 55, 39}},
            {form_->CloseB, {220, 0, 55, 39}},     {form_->GroupBox3, {275, 0, 114, 39}},
            {form_->GroupBox2, {389, 0, 104, 39}}, {form_->GroupBox4, {493, 0, 116, 39}},
            {form_->Label4, {609, 0, 200, 39}},
        };
        for (const auto& placed : toolbar)
            QCOMPARE(placed.widget->geometry().translated(-inside), placed.rect);
        // Laid out at 29, 57 wide, too narrow for "COM1": widened, still centred.
        QCOMPARE(form_->ComboBox1->geometry(), QRect(8, 12, 98, 20));
        QCOMPARE(form_->Shape1->geometry(), QRect(40, 14, 33, 18));
        QCOMPARE(form_->Label3->pos(), QPoint(8, 16));

        QCOMPARE(form_->GroupBox1->geometry(), QRect(0, 24, 728, 9));
        // The reply box ends 2 pixels inside the panel, where it was laid out past the window.
        const int panelRight = form_->Panel1->contentsRect().right();
        QCOMPARE(form_->edtresp->geometry(), QRect(64, 32, panelRight - 1 - 64, 65));
        QCOMPARE(form_->Label1->pos(), QPoint(4, 8)); // 7 would run "Command:" under the box
        QCOMPARE(form_->Label2->pos(), QPoint(4, 64));
        QCOMPARE(form_->edtCommand->pos(), QPoint(64, 4));
        // The command row was laid out reaching past the window's edge: at this width the
        // command box gives up what "Clear Received Buf Auto" needs, and the button and
        // the check boxes move left by as much, keeping their spacing.
        const int shift = 417 - form_->edtCommand->width();
        QVERIFY(shift > 0);
        QVERIFY(form_->CheckBox1->x() + form_->CheckBox1->sizeHint().width() <= panelRight);
        QCOMPARE(form_->btnRun->geometry(), QRect(485 - shift, 4, 52, 21));
        QCOMPARE(form_->CheckBox2->pos(), QPoint(544 - shift, 8));
        QVERIFY(form_->CheckBox2->width() >= 65);
        QCOMPARE(form_->CheckBox1->pos(), QPoint(616 - shift, 8));
        QCOMPARE(form_->CheckBox1->width(), 169);
        QCOMPARE(form_->StatusBar1Panel0->width(), 120);

        for (QWidget* button :
             std::initializer_list<QWidget*>{form_->btnOpen, form_->btnClose, form_->openf,
                                             form_->savef, form_->CloseB, form_->btnRun})
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        // The command area takes the rest and grows with the window; so does the credit.
        const int areaHeight = form_->GroupBox5->height();
        const int gridWidth = form_->StringGrid1->width();
        QCOMPARE(form_->GroupBox5->y(), 44 + 101);
        form_->resize(form_->width() + 100, form_->height() + 50);
        QTRY_COMPARE(form_->GroupBox5->height(), areaHeight + 50);
        QCOMPARE(form_->StringGrid1->width(), gridWidth + 100);
        QCOMPARE(form_->Label4->width(), 300);
        QCOMPARE(form_->Panel1->height(), 101);
        // Wide enough, the row stands where it was laid out.
        QCOMPARE(form_->btnRun->geometry(), QRect(485, 4, 52, 21));
        QCOMPARE(form_->edtCommand->width(), 417);
        QCOMPARE(form_->CheckBox2->pos(), QPoint(544, 8));
        QCOMPARE(form_->CheckBox1->pos(), QPoint(616, 8));
        QCOMPARE(form_->edtresp->geometry().right(), form_->Panel1->contentsRect().right() - 2);
    }

    void fontsAndColours() {
        MakeWindow();
        // "宋体" reaches a font that has Chinese, so the full-width marks render.
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 form_->btnOpen, form_->ComboBox1, form_->edtCommand, form_->btnRun,
                 form_->GroupBox3, form_->GroupBox2, form_->StringGrid1}) {
            QCOMPARE(widget->font().family(), QStringLiteral("宋体"));
            QCOMPARE(widget->font().pixelSize(), 12);
            const QString family = QFontInfo(widget->font()).family();
            QVERIFY2(
                QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese),
                qPrintable(family));
        }
        QCOMPARE(form_->font().pixelSize(), 11);
        QCOMPARE(form_->Label1->font().pixelSize(), 12);
        QCOMPARE(form_->btnOpen->palette().color(QPalette::ButtonText), QColor(0, 0, 128));
        QCOMPARE(form_->btnClose->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
        QCOMPARE(form_->Label3->palette().color(QPalette::WindowText), QColor(128, 0, 0));
        // Caption above, the picture below it, both inside the button; a disabled image too.
        TBitBtn* button = form_->btnOpen;
        QVERIFY(button->CaptionRect().bottom() < button->GlyphRect().top());
        QVERIFY(button->rect().contains(button->GlyphRect()));
        QCOMPARE(button->GlyphRect().size(), QSize(16, 16));
        const QImage normal = button->icon().pixmap(16, QIcon::Normal).toImage();
        const QImage disabled = button->icon().pixmap(16, QIcon::Disabled).toImage();
        QVERIFY(normal != disabled);
    }
};

QTEST_MAIN(TForm1UiTest)
#include "unTest1Ui_test.moc"
