#include "app/form/unTest1Ui.h"

#include "app/lines/PortList.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TCommandLineEdit.h"
#include "app/widgets/TElidedLabel.h"
#include "app/widgets/TGroupBox.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TShape.h"
#include "app/widgets/TStringGrid.h"
#include "app/widgets/ToolbarPictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

constexpr int FORM_LEFT = 223;
constexpr int FORM_TOP = 88;
constexpr int FORM_WIDTH = 709;
constexpr int FORM_HEIGHT = 563;
constexpr int TOOLBAR_HEIGHT = 44;
constexpr int TOOLBAR_EDGE = 2;
constexpr int BUTTON_HEIGHT = 39;
constexpr int PANEL_HEIGHT = 101;
constexpr int STATUSBAR_HEIGHT = 19;
constexpr int LABEL4_LEFT = 609;
constexpr int LABEL4_WIDTH = 200;
// Laid out at x 29, 57 wide, which leaves "COM1" less room than it takes beside the
// drop-down button here; widened to the group box's width and still centred in it, it
// holds a short path such as "/dev/ttyUSB0" whole.
constexpr int COMBOBOX1_LEFT = 8;
constexpr int COMBOBOX1_WIDTH = 98;

const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);
const QColor Olive(128, 128, 0);

const char* const STATUS_HINT = "To send command to COM,Please Select command ,press Enter "
                                "twice or Double Click \xEF\xBC\x81";

// Windows fonts the layout names, with what stands in for them here, chosen by their
// metrics: the geometry was drawn for them. "宋体" must reach a CJK font so that the
// full-width marks render; the Sharp face of WenQuanYi Zen Hei carries bitmaps at 12
// pixels with SimSun's line height (12, where the outline faces take 16, which runs the
// group box titles into the controls below them) and Latin letters as narrow as the
// layout expects. Liberation Sans has Arial's widths, which MS Sans Serif's 11-pixel
// captions match within a pixel; its Narrow face is hinted wider at these sizes.
void InstallFontSubstitutes() {
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   {"SimSun", "WenQuanYi Zen Hei Sharp", "WenQuanYi Zen Hei",
                                    "Noto Sans CJK SC", "AR PL UMing CN"});
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {"Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans", "Sans Serif"});
        return true;
    }();
    (void)done;
}

QFont SongTi() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

QFont SansSerif(int pixels) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixels);
    return font;
}

void SetTextColor(QWidget* widget, const QColor& color, QPalette::ColorRole role) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

template <class Widget>
Widget* Make(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    // Labels show names and messages from outside: never markup.
    if constexpr (std::is_base_of_v<QLabel, Widget>)
        widget->setTextFormat(Qt::PlainText);
    return widget;
}

// Anchored to all four sides of the toolbar: keeps its distance to the right edge as the
// window's width changes, measured at the window's laid-out size.
class TToolBarFrame : public QFrame {
public:
    using QFrame::QFrame;
    QWidget* Anchored = nullptr;

    // The toolbar's inner width when the window has its laid-out outer size.
    void SetDesignClientWidth(int width) {
        designClientWidth_ = width;
        Reanchor();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        Reanchor();
    }

private:
    void Reanchor() {
        if (!Anchored)
            return;
        const int rightGap = designClientWidth_ - (LABEL4_LEFT + LABEL4_WIDTH);
        const QRect client = contentsRect();
        Anchored->setGeometry(client.left() + LABEL4_LEFT, client.top(),
                              std::max(0, client.width() - rightGap - LABEL4_LEFT), BUTTON_HEIGHT);
    }

    int designClientWidth_ = FORM_WIDTH - 2 * TOOLBAR_EDGE;
};

TGroupBox* MakeGroupBox(QWidget* parent, const char* name, const char* title) {
    auto* box = new TGroupBox(QString::fromLatin1(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// The command panel. Its controls keep their laid-out places while they fit; the row was
// drawn reaching past the window's right edge, so where "Clear Received Buf Auto" would
// be cut, the command box gives up width and the run button and both check boxes move
// left by as much. The reply box's right edge follows the panel's.
class TPanelFrame : public QFrame {
public:
    using QFrame::QFrame;
    struct Row {
        QWidget* Command = nullptr; // narrows
        QWidget* Run = nullptr;     // these three move together
        QWidget* AddCrc = nullptr;
        QWidget* ClearAuto = nullptr;
    } CommandRow;
    QWidget* ReplyBox = nullptr;

    void Relayout() {
        if (!ReplyBox)
            return;
        const int right = contentsRect().right() + 1 - EDGE_GAP;
        const int shift =
            std::clamp(CLEAR_LEFT + CommandRow.ClearAuto->sizeHint().width() - right, 0, MAX_SHIFT);
        CommandRow.Command->resize(COMMAND_WIDTH - shift, CommandRow.Command->height());
        CommandRow.Run->move(RUN_LEFT - shift, CommandRow.Run->y());
        CommandRow.AddCrc->setGeometry(
            ADD_CRC_LEFT - shift, CommandRow.AddCrc->y(),
            std::max(ADD_CRC_WIDTH, CommandRow.AddCrc->sizeHint().width()),
            CommandRow.AddCrc->height());
        CommandRow.ClearAuto->move(CLEAR_LEFT - shift, CommandRow.ClearAuto->y());
        ReplyBox->resize(std::max(0, right - ReplyBox->x()), ReplyBox->height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        Relayout();
    }

private:
    static constexpr int EDGE_GAP = 2;
    static constexpr int COMMAND_WIDTH = 417;
    static constexpr int RUN_LEFT = 485;
    static constexpr int ADD_CRC_LEFT = 544;
    static constexpr int ADD_CRC_WIDTH = 65;
    static constexpr int CLEAR_LEFT = 616;
    // The command box keeps at least half its width.
    static constexpr int MAX_SHIFT = COMMAND_WIDTH / 2;
};

} // namespace

void TForm1Ui::SetupUi(QMainWindow* form) {
    InstallFontSubstitutes();
    form->setObjectName(QStringLiteral("Form1"));
    form->setWindowTitle(QStringLiteral("KELDORA 1.0"));
    form->setFont(SansSerif(11));
    form->move(FORM_LEFT, FORM_TOP);
    form->resize(FORM_WIDTH, FORM_HEIGHT);

    auto* client = new QWidget(form);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto* stack = new QVBoxLayout(client);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    form->setCentralWidget(client);
    BuildToolBar(client, form->palette().color(QPalette::ButtonText));
    BuildPanel(client);
    BuildCommandArea(client);
    BuildStatusBar(form);
}

void TForm1Ui::BuildToolBar(QWidget* client, const QColor& plain) {
    auto* toolBar = new TToolBarFrame(client);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setFrameStyle(QFrame::Box | QFrame::Sunken);
    toolBar->setLineWidth(1);
    toolBar->setFixedHeight(TOOLBAR_HEIGHT);
    ToolBar1 = toolBar;
    client->layout()->addWidget(ToolBar1);
    const int left = TOOLBAR_EDGE;
    const int top = TOOLBAR_EDGE;

    struct ButtonLayout {
        TBitBtn*& button;
        const char* name;
        int x;
        const char* caption;
        TToolbarPicture picture;
        QColor color;
    };
    const ButtonLayout buttons[] = {
        {btnOpen, "btnOpen", 0, "Open Port", TToolbarPicture::OpenPort, Navy},
        {btnClose, "btnClose", 55, "Close Port", TToolbarPicture::ClosePort, Qt::red},
        {openf, "openf", 110, "Open File", TToolbarPicture::OpenFile, plain},
        {savef, "savef", 165, "Save File", TToolbarPicture::SaveFile, plain},
        {CloseB, "CloseB", 220, "Exit", TToolbarPicture::Exit, plain},
    };
    for (const auto& laid : buttons) {
        laid.button = Make<TBitBtn>(ToolBar1, laid.name);
        laid.button->setGeometry(left + laid.x, top, 55, BUTTON_HEIGHT);
        laid.button->setText(QString::fromLatin1(laid.caption));
        laid.button->setIcon(ToolbarPicture(laid.picture));
        laid.button->setCursor(Qt::PointingHandCursor);
        laid.button->setFont(SongTi());
        SetTextColor(laid.button, laid.color, QPalette::ButtonText);
    }

    GroupBox3 = MakeGroupBox(ToolBar1, "GroupBox3", "Choose Port");
    GroupBox3->setGeometry(left + 275, top, 114, BUTTON_HEIGHT);
    GroupBox3->setFont(SongTi());
    ComboBox1 = Make<TPortList>(GroupBox3, "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setFont(SongTi());
    ComboBox1->setGeometry(COMBOBOX1_LEFT, 12, COMBOBOX1_WIDTH, 20);
    for (int n = 1; n <= 8; ++n)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setToolTip(PlainTip(ComboBox1->currentText()));

    GroupBox2 = MakeGroupBox(ToolBar1, "GroupBox2", "Data Status");
    GroupBox2->setGeometry(left + 389, top, 104, BUTTON_HEIGHT);
    GroupBox2->setFont(SongTi());
    Shape1 = Make<TShape>(GroupBox2, "Shape1");
    Shape1->setGeometry(40, 14, 33, 18);
    Shape1->SetPenColor(Olive);
    // The system's button-shadow colour.
    Shape1->SetBrushColor(Shape1->palette().color(QPalette::Dark));

    GroupBox4 = MakeGroupBox(ToolBar1, "GroupBox4", "Port status");
    GroupBox4->setGeometry(left + 493, top, 116, BUTTON_HEIGHT);
    // The end of a long port path says which port it is.
    Label3 = new TElidedLabel(Qt::ElideLeft, GroupBox4);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(8, 16, 116 - 8 - 2, 16);
    SetTextColor(Label3, Maroon, QPalette::WindowText);

    Label4 = Make<QLabel>(ToolBar1, "Label4");
    Label4->setGeometry(left + LABEL4_LEFT, top, LABEL4_WIDTH, BUTTON_HEIGHT);
    // Two short lines: the label reaches past the toolbar's edge, so only its first hundred
    // pixels or so are seen at the window's laid-out width.
    Label4->setText(QStringLiteral("KELDORA\nserial console"));
    toolBar->Anchored = Label4;
}

void TForm1Ui::BuildPanel(QWidget* client) {
    auto* panel = new TPanelFrame(client);
    panel->setObjectName(QStringLiteral("Panel1"));
    Panel1 = panel;
    // Lowered outer and raised inner bevel: an etched edge.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setFixedHeight(PANEL_HEIGHT);
    client->layout()->addWidget(Panel1);

    Label1 = Make<QLabel>(Panel1, "Label1");
    Label1->setText(QStringLiteral("Command:  "));
    Label1->setFont(SansSerif(12));
    // Laid out at x 7; the substitute font's "Command:" would then run 2 pixels under the
    // command box. At 4 it lines up with "Received:" below it.
    Label1->move(4, 8);
    Label1->adjustSize();

    edtCommand = Make<QComboBox>(Panel1, "edtCommand");
    edtCommand->setEditable(true);
    // A key costs the same in a command of any length the box can send.
    edtCommand->setLineEdit(new TCommandLineEdit(edtCommand));
    edtCommand->setInsertPolicy(QComboBox::NoInsert);
    edtCommand->setFont(SongTi());
    edtCommand->setGeometry(64, 4, 417, 20);
    // A command is as long as its row; Qt would stop at 32,767 characters.
    edtCommand->lineEdit()->setMaxLength(std::numeric_limits<int>::max());

    btnRun = Make<QPushButton>(Panel1, "btnRun");
    btnRun->setText(QStringLiteral("Run"));
    btnRun->setGeometry(485, 4, 52, 21);
    btnRun->setCursor(Qt::PointingHandCursor);
    btnRun->setFont(SongTi());
    // Enter on the focused button presses it, as the second Enter of the staging cycle.
    btnRun->setAutoDefault(true);

    CheckBox2 = Make<QCheckBox>(Panel1, "CheckBox2");
    CheckBox2->setText(QStringLiteral("Add CRC"));
    CheckBox2->setGeometry(544, 8, 65, 17);
    CheckBox2->setChecked(true);

    CheckBox1 = Make<QCheckBox>(Panel1, "CheckBox1");
    CheckBox1->setText(QStringLiteral("Clear Received Buf Auto  "));
    CheckBox1->setGeometry(616, 8, 169, 17);
    CheckBox1->setChecked(true);

    GroupBox1 = Make<QGroupBox>(Panel1, "GroupBox1");
    GroupBox1->setGeometry(0, 24, 728, 9);

    Label2 = Make<QLabel>(Panel1, "Label2");
    Label2->setText(QStringLiteral("Received:   "));
    Label2->setFont(SansSerif(12));
    Label2->move(4, 64);
    Label2->adjustSize();

    edtresp = Make<TRichEdit>(Panel1, "edtresp");
    edtresp->setGeometry(64, 32, 665, 65);
    edtresp->setAccessibleName(QStringLiteral("Received"));
    // One empty line: the first reply appended stands on the second line.
    edtresp->SetText(QStringLiteral("\n"));

    panel->CommandRow = {edtCommand, btnRun, CheckBox2, CheckBox1};
    panel->ReplyBox = edtresp;
    panel->Relayout();
}

void TForm1Ui::BuildCommandArea(QWidget* client) {
    GroupBox5 = MakeGroupBox(client, "GroupBox5", "Modify command  Area");
    client->layout()->addWidget(GroupBox5);
    auto* fill = new QVBoxLayout(GroupBox5);
    fill->setContentsMargins(0, 0, 0, 0);
    StringGrid1 = Make<TStringGrid>(GroupBox5, "StringGrid1");
    StringGrid1->setFont(SongTi());
    QPalette palette = StringGrid1->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    StringGrid1->setPalette(palette);
    fill->addWidget(StringGrid1);
}

void TForm1Ui::BuildStatusBar(QMainWindow* form) {
    StatusBar1 = Make<QStatusBar>(form, "StatusBar1");
    StatusBar1->setFixedHeight(STATUSBAR_HEIGHT);
    StatusBar1Panel0 = Make<QLabel>(StatusBar1, "StatusBar1Panel0");
    StatusBar1Panel0->setFixedWidth(120);
    StatusBar1Panel0->setText(QStringLiteral("KELDORA 1.0"));
    StatusBar1Panel1 = new TElidedLabel(Qt::ElideRight, StatusBar1);
    StatusBar1Panel1->setObjectName(QStringLiteral("StatusBar1Panel1"));
    StatusBar1Panel1->setText(QString::fromUtf8(STATUS_HINT));
    ReplyDroppedNotice = Make<QLabel>(StatusBar1, "ReplyDroppedNotice");
    ReplyDroppedNotice->hide();
    form->setStatusBar(StatusBar1);
}

void TForm1Ui::SetupStatusBar(std::initializer_list<QWidget*> additions) {
    StatusBar1->addWidget(StatusBar1Panel0);
    StatusBar1->addWidget(StatusBar1Panel1, 1);
    // Permanent widgets sit at the right end: the two described panels keep their places.
    StatusBar1->addPermanentWidget(ReplyDroppedNotice);
    for (QWidget* widget : additions)
        StatusBar1->addPermanentWidget(widget);
}

void TForm1Ui::FitFrame(QMainWindow* form) {
    const QSize extra = form->frameGeometry().size() - form->geometry().size();
    if (extra.width() > 0 || extra.height() > 0)
        form->resize(FORM_WIDTH - extra.width(), FORM_HEIGHT - extra.height());
    static_cast<TToolBarFrame*>(ToolBar1)->SetDesignClientWidth(FORM_WIDTH - extra.width() -
                                                                2 * TOOLBAR_EDGE);
}
