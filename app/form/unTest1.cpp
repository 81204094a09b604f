#include "app/form/unTest1.h"

#include "app/files/CommandList.h"
#include "app/files/SysIniFile.h"
#include "app/files/TextCodec.h"
#include "app/files/UserSettings.h"
#include "app/frames/TrafficPane.h"
#include "app/lines/LinePanel.h"
#include "app/lines/LineSettings.h"
#include "app/lines/LineStatus.h"
#include "app/lines/PortList.h"
#include "app/lines/PortReturnWatch.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/StatusNotice.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TElidedLabel.h"
#include "app/widgets/TGroupBox.h"
#include "app/widgets/TOpenDialog.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TShape.h"
#include "app/widgets/TStringGrid.h"
#include "app/widgets/ToolbarPictures.h"
#include "exchange/Staging.h"
#include "exchange/func.h"
#include "platform/Comm.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/Sync.h"
#include "serial/TComm.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The window's stored layout for Comm1: every value it sets, by name, as text.
constexpr std::pair<const char*, const char*> Comm1Properties[] = {
    {"CommName", "COM1"},
    {"BaudRate", "9600"},
    {"ByteSize", "_8"},
    {"Parity", "None"},
    {"StopBits", "_1"},
    {"ParityCheck", "False"},
    {"Outx_CtsFlow", "False"},
    {"Outx_DsrFlow", "False"},
    {"DtrControl", "DtrDisable"},
    {"DsrSensitivity", "False"},
    {"TxContinueOnXoff", "False"},
    {"Outx_XonXoffFlow", "False"},
    {"Inx_XonXoffFlow", "False"},
    {"ReplaceWhenParityError", "False"},
    {"IgnoreNullChar", "False"},
    {"RtsControl", "RtsDisable"},
    {"XonLimit", "500"},
    {"XoffLimit", "500"},
    {"XonChar", "#17"},
    {"XoffChar", "#19"},
    {"ReplacedChar", "#0"},
    {"ReadIntervalTimeout", "100"},
    {"ReadTotalTimeoutMultiplier", "0"},
    {"ReadTotalTimeoutConstant", "0"},
    {"WriteTotalTimeoutMultiplier", "0"},
    {"WriteTotalTimeoutConstant", "0"},
};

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

// A test aid, off unless KELDORA_STATE_FILE names a file: after each received block the
// window writes there its lamp colour ("lamp #rrggbb") on the first line and the reply
// box's text below it, so that a script driving the real window can read what it shows.
void WriteStateFile(const QColor& lamp, const TRichEdit& box) {
    const QString path = qEnvironmentVariable("KELDORA_STATE_FILE");
    if (path.isEmpty())
        return;
    const QString reply = box.Text(); // a copy of the whole box: only when asked for
    // Replaced in one step, so a reader polling the file never sees half of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(("lamp " + lamp.name() + '\n' + reply).toUtf8()) < 0 || !file.commit())
        qWarning("KELDORA_STATE_FILE: cannot write %s: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
}

const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);
const QColor Olive(128, 128, 0);
const QColor LampRed(255, 0, 0);
const QColor LampLime(0, 255, 0);
const QColor LampGreen(0, 128, 0);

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
    return widget;
}

std::string ToBytes(const QString& text) {
    return GridTextToBytes(text).toStdString();
}

QString FromBytes(const std::string& bytes) {
    return BytesToGridText(QByteArray::fromStdString(bytes));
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

TForm1::TForm1(const QString& settingsFileName, QWidget* parent) : QMainWindow(parent) {
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("KELDORA 1.0"));
    setFont(SansSerif(11));
    move(FORM_LEFT, FORM_TOP);
    resize(FORM_WIDTH, FORM_HEIGHT);

    UserSettings_ = std::make_unique<TUserSettings>();
    BuildLayout();
    CreateComm1();
    LinePanel_ = new TLinePanel(StatusBar1, this);
    PortReturnWatch_ = new TPortReturnWatch(this);
    PortList_ = new TPortList(ComboBox1);
    LineStatus_ = new TLineStatus(StatusBar1,
                                  {[this]() -> std::optional<platform::DWORD> {
                                       platform::DWORD lines = 0;
                                       if (Comm1_ && Comm1_->ModemStatus(&lines))
                                           return lines;
                                       return std::nullopt;
                                   },
                                   [this] { return Comm1_ ? Comm1_->ModemChangeDescriptor() : -1; },
                                   [this] {
                                       if (Comm1_)
                                           Comm1_->TakeModemChange();
                                   }},
                                  this);
    OpenDialog1_ = std::make_unique<TOpenDialog>(this);
    CommandList_ = std::make_unique<TCommandList>(
        *StringGrid1, settingsFileName.isEmpty() ? DefaultSettingsFileName() : settingsFileName);
    BindEvents();
    CreateTrafficPane();

    Guard(this, [this] { FormCreate(this); });
}

TForm1::~TForm1() {
    delete queueNotifier_;
    queueNotifier_ = nullptr;
    Comm1_.reset();
}

const QString& TForm1::CurrentFileName() const {
    return CommandList_->CurrentFileName();
}

void TForm1::BuildLayout() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto* stack = new QVBoxLayout(client);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    setCentralWidget(client);
    BuildToolBar(client);
    BuildPanel(client);
    BuildCommandArea(client);
    BuildStatusBar();
}

void TForm1::BuildToolBar(QWidget* client) {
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
    const QColor plain = palette().color(QPalette::ButtonText);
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
    ComboBox1 = Make<QComboBox>(GroupBox3, "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setFont(SongTi());
    ComboBox1->setGeometry(COMBOBOX1_LEFT, 12, COMBOBOX1_WIDTH, 20);
    for (int n = 1; n <= 8; ++n)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
    ComboBox1->setCurrentIndex(0);
    // A path is longer than the box: the box shows its end (the caret stays there) and the
    // tool tip the whole of it; the list opens as wide as its longest name.
    connect(ComboBox1, &QComboBox::editTextChanged, ComboBox1,
            [box = ComboBox1](const QString& text) {
                box->setToolTip(text);
                if (!box->lineEdit()->hasFocus())
                    box->lineEdit()->end(false);
            });
    ComboBox1->setToolTip(ComboBox1->currentText());
    connect(ComboBox1->model(), &QAbstractItemModel::rowsInserted, ComboBox1,
            [box = ComboBox1] { box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0)); });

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

    // Kept for the layout; the lines of the command files go through TCommandList's buffer.
    ListBox1 = Make<QListWidget>(ToolBar1, "ListBox1");
    ListBox1->setGeometry(left + 809, top, 33, BUTTON_HEIGHT);
    ListBox1->setVisible(false);
}

void TForm1::BuildPanel(QWidget* client) {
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

void TForm1::BuildCommandArea(QWidget* client) {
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

void TForm1::BuildStatusBar() {
    StatusBar1 = Make<QStatusBar>(this, "StatusBar1");
    StatusBar1->setFixedHeight(STATUSBAR_HEIGHT);
    StatusBar1Panel0 = Make<QLabel>(StatusBar1, "StatusBar1Panel0");
    StatusBar1Panel0->setFixedWidth(120);
    StatusBar1Panel0->setText(QStringLiteral("KELDORA 1.0"));
    StatusBar1Panel1 = new TElidedLabel(Qt::ElideRight, StatusBar1);
    StatusBar1Panel1->setObjectName(QStringLiteral("StatusBar1Panel1"));
    StatusBar1Panel1->setText(QString::fromUtf8(STATUS_HINT));
    StatusBar1->addWidget(StatusBar1Panel0);
    StatusBar1->addWidget(StatusBar1Panel1, 1);
    ReplyDroppedNotice = Make<QLabel>(StatusBar1, "ReplyDroppedNotice");
    ReplyDroppedNotice->hide();
    StatusBar1->addPermanentWidget(ReplyDroppedNotice);
    edtresp->OnTextDropped = [this](qint64 characters) {
        ReplyDroppedNotice->setVisible(characters > 0);
        // Each byte is shown as three characters.
        ReplyDroppedNotice->setText(
            QStringLiteral("Reply box full: the oldest %L1 bytes (%L2 characters) are no longer "
                           "shown")
                .arg((characters + 2) / 3)
                .arg(characters));
    };
    setStatusBar(StatusBar1);
    StatusNotice_ = new TStatusNotice(StatusBar1Panel1, StatusBar1Panel1->text(), this);
}

void TForm1::CreateComm1() {
    Comm1_ = std::make_unique<TComm>(nullptr);
    Comm1_->SetName("Comm1");
    for (const auto& [name, value] : Comm1Properties)
        Comm1_->SetPropertyText(name, value);
    // The operator's own line settings; never chosen, they are the values above.
    UserSettings_->LineSettings().ApplyTo(*Comm1_);
}

void TForm1::BindEvents() {
    const auto bind = [this](QAbstractButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler] { Guard(this, [&] { (this->*handler)(button); }); });
    };
    bind(btnOpen, &TForm1::btnOpenClick);
    bind(btnClose, &TForm1::btnCloseClick);
    bind(openf, &TForm1::openfClick);
    bind(savef, &TForm1::savefClick);
    bind(CloseB, &TForm1::CloseBClick);
    bind(btnRun, &TForm1::btnRunClick);

    StringGrid1->OnDblClick = [this] { Guard(this, [this] { StringGrid1DblClick(StringGrid1); }); };
    StringGrid1->OnKeyDown = [this](platform::WORD& key, Qt::KeyboardModifiers shift) {
        Guard(this, [&] { StringGrid1KeyDown(StringGrid1, key, shift); });
    };
    // Guarded here too, so that nothing raised crosses the component's dispatch.
    Comm1_->OnReceiveData = [this](platform::TObject* sender, void* buffer, std::uint16_t length) {
        Guard(this, [&] { Comm1ReceiveData(sender, buffer, length); });
    };

    Comm1_->OnRequestHangup = [this](platform::TObject* sender) {
        Guard(this, [&] { Comm1RequestHangup(sender); });
    };
    Comm1_->OnReceiveError = [this](platform::TObject* sender, platform::DWORD mask) {
        Guard(this, [&] { Comm1ReceiveError(sender, mask); });
    };
    Comm1_->OnModemStateChange = [this](platform::TObject* sender, platform::DWORD event) {
        Guard(this, [&] { Comm1ModemStateChange(sender, event); });
    };
    connect(LinePanel_, &TLinePanel::DialogRequested, this, [this] {
        Guard(this, [this] {
            LinePanel_->OpenDialog(UserSettings_->LineSettings(), UserSettings_->ReopenOnReturn());
        });
    });
    connect(LinePanel_, &TLinePanel::Chosen, this,
            [this](const TLineSettings& settings, bool reopenOnReturn) {
                Guard(this, [&] { LineSettingsChosen(settings, reopenOnReturn); });
            });
    connect(PortReturnWatch_, &TPortReturnWatch::Returned, this,
            [this] { Guard(this, [this] { PortReturned(); }); });

    // Comm1's notifications queue up on this thread; Qt's loop hands them over through the
    // queue's descriptor, a slice at a time, so that a device that streams never holds up
    // input and painting. A platform without one (Windows) has Qt's loop dispatch them
    // natively.
    if (const int queue = platform::ThreadQueueDescriptor(); queue >= 0) {
        queueNotifier_ = new QSocketNotifier(queue, QSocketNotifier::Read, this);
        connect(queueNotifier_, &QSocketNotifier::activated, this, [this] {
            Guard(this, [] { platform::DispatchPendingMessages(platform::DISPATCH_SLICE_MS); });
        });
    }
}

void TForm1::CreateTrafficPane() {
    TrafficPane = new TTrafficPane(*UserSettings_, *StringGrid1, this);
    addDockWidget(Qt::BottomDockWidgetArea, TrafficPane);
    StatusBar1->addPermanentWidget(TrafficPane->ToggleButton);
    connect(this, &TForm1::FrameSent, TrafficPane, &TTrafficPane::Sent);
    connect(this, &TForm1::FrameReceived, TrafficPane, &TTrafficPane::Received);
    connect(&TrafficPane->Repeat(), &TRepeatSender::Tick, this, [this] {
        bool sent = false;
        Guard(this, [&] {
            btnRunClick(btnRun);
            sent = true;
        });
        // One error box, not one a period.
        if (!sent)
            TrafficPane->Repeat().Stop();
    });
}

TComm& TForm1::Port() const {
    if (!Comm1_)
        throw platform::Exception("The port component has been closed with the window");
    return *Comm1_;
}

std::string TForm1::PortNameFromBox() const {
    return Staging::TrimControls(ToBytes(ComboBox1->currentText()));
}

void TForm1::ShowPortState(const char* state) {
    Label3->setText(FromBytes(Port().CommName()) + QString::fromLatin1(state));
    Label3->repaint();
}

void TForm1::PortOpened() {
    portLost_ = false;
    PortReturnWatch_->Stop();
    UserSettings_->SetLastPort(FromBytes(Port().CommName()));
    ShowLineSettings();
    LineStatus_->PortOpened();
}

void TForm1::ShowLineSettings() {
    std::optional<TLineSettings> inEffect;
    platform::DCB dcb;
    if (Comm1_ && Comm1_->LineSettingsInEffect(&dcb))
        inEffect = TLineSettings::FromDcb(dcb);
    LinePanel_->Show(UserSettings_->LineSettings(), inEffect);
}

void TForm1::LineSettingsChosen(const TLineSettings& settings, bool reopenOnReturn) {
    UserSettings_->SetLineSettings(settings);
    UserSettings_->SetReopenOnReturn(reopenOnReturn);
    if (!reopenOnReturn)
        PortReturnWatch_->Stop();
    settings.ApplyTo(Port());
    ShowLineSettings();
}

void TForm1::FormCreate(QObject*) {
    ComboBox1->setCurrentIndex(0);
    // The port last opened successfully, else the first of the list as ever.
    if (const QString last = UserSettings_->LastPort(); !last.isEmpty())
        ComboBox1->setEditText(last);
    ShowLineSettings();
    Port().SetCommName(PortNameFromBox());
    Port().OpenPort();
    ShowPortState("   Opened");
    PortOpened();
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    // The box keeps its text, also when the list stops part-way; no entry of the new list
    // is chosen.
    const auto keepText = qScopeGuard([&] {
        ComboBox1->setCurrentIndex(-1);
        ComboBox1->setEditText(text);
    });
    platform::EnumerateSerialPorts(
        [this](const std::string& name) { ComboBox1->addItem(FromBytes(name)); });
}

void TForm1::FormShow(QObject*) {
    TSettingsControls controls;
    controls.SetCheckBox1Checked = [this](bool checked) { CheckBox1->setChecked(checked); };
    controls.SetCheckBox2Checked = [this](bool checked) { CheckBox2->setChecked(checked); };
    controls.PresetOpenDialogFileName = [this](const QString& name) {
        OpenDialog1_->SetFileName(name);
    };
    if (CommandList_->ReadSettings(controls))
        StringGrid1->setFocus();
}

void TForm1::FormClose(QObject*, TCloseAction&) {
    CommandList_->WriteSettings(CheckBox1->isChecked(), CheckBox2->isChecked());
    // A further close request leaves the component alone: it is destroyed once.
    if (!Comm1_)
        return;
    PortReturnWatch_->Stop();
    LineStatus_->PortClosed();
    Comm1_->ClosePort();
    platform::Sleep(10);
    Comm1_->ClosePort();
    Comm1_.reset();
}

void TForm1::btnOpenClick(QObject*) {
    Port().ClosePort();
    PortReturnWatch_->Stop();
    LineStatus_->PortClosed();
    ShowLineSettings();
    Port().SetCommName(PortNameFromBox());
    platform::Sleep(10);
    Port().OpenPort();
    ShowPortState("   Opened");
    StatusNotice_->Clear();
    PortOpened();
}

void TForm1::btnCloseClick(QObject*) {
    portLost_ = false;
    Port().ClosePort();
    PortReturnWatch_->Stop();
    LineStatus_->PortClosed();
    ShowLineSettings();
    ShowPortState("   Closed");
}

void TForm1::Comm1ReceiveError(platform::TObject*, platform::DWORD EventMask) {
    LineStatus_->ErrorsReported(EventMask);
}

void TForm1::Comm1ModemStateChange(platform::TObject*, platform::DWORD) {
    LineStatus_->ModemLinesChanged();
}

void TForm1::Comm1RequestHangup(platform::TObject*) {
    TComm& port = Port();
    // A request from a port that has been closed since is late news.
    if (!port.Opened())
        return;
    port.ClosePort();
    portLost_ = true;
    LineStatus_->PortClosed();
    ShowPortState("   Lost");
    Shape1->SetBrushColor(Shape1->palette().color(QPalette::Dark));
    ShowLineSettings();
    if (UserSettings_->ReopenOnReturn())
        PortReturnWatch_->Watch(FromBytes(platform::PortDevicePath(port.CommName())));
}

void TForm1::PortReturned() {
    TComm& port = Port();
    if (port.Opened()) {
        PortReturnWatch_->Stop();
        return;
    }
    try {
        port.OpenPort();
    } catch (const ECommsError&) {
        // Not the operator's doing, so no error box: the device is not ready yet (its
        // permissions may still be on their way), and the watch looks again.
        PortReturnWatch_->RetrySoon();
        return;
    }
    ShowPortState("   Opened");
    PortOpened();
}

void TForm1::CloseBClick(QObject*) {
    close();
}

void TForm1::openfClick(QObject*) {
    OpenDialog1_->Execute(); // confirmed or cancelled, the name it now holds is used
    CommandList_->OpenFileChosen(OpenDialog1_->FileName());
}

void TForm1::savefClick(QObject*) {
    if (CommandList_->CurrentFileName().isEmpty())
        return; // nothing in use, nothing saved: no notice either
    CommandList_->SaveCommandFile();
    const qsizetype count = CommandList_->ListBox1().size();
    StatusNotice_->Show(
        QStringLiteral("Saved %1 %2 to %3")
            .arg(count)
            .arg(count == 1 ? QStringLiteral("command") : QStringLiteral("commands"))
            .arg(QFileInfo(CommandList_->CurrentFileName()).fileName()));
}

void TForm1::StringGrid1DblClick(QObject*) {
    edtCommand->setEditText(StringGrid1->Cells(1, StringGrid1->Row()));
    const bool addCrc = CheckBox2->isChecked();
    const std::string staged =
        Staging::StagedText(ToBytes(edtCommand->currentText()), addCrc, TrafficPane->CrcPreset());
    if (addCrc)
        edtCommand->setEditText(FromBytes(staged));
    btnRun->setFocus();
}

void TForm1::StringGrid1KeyDown(QObject* Sender, platform::WORD& Key, Qt::KeyboardModifiers) {
    if (Key == 13)
        StringGrid1DblClick(Sender);
}

void TForm1::btnRunClick(QObject*) {
    Shape1->SetBrushColor(LampRed);
    const std::string bytes = Staging::BytesToSend(ToBytes(edtCommand->currentText()));
    const TSendResult result = Port().Send(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    if (result != TSendResult::Queued && result != TSendResult::NothingToSend) {
        // The lamp stays red: lime would say the command reached the port.
        StatusNotice_->Alert(SendRefusal(result));
        return;
    }
    StatusNotice_->Clear();
    if (result == TSendResult::Queued)
        emit FrameSent(QByteArray::fromStdString(bytes), StringGrid1->Row());
    Shape1->SetBrushColor(LampLime);
    StringGrid1->setFocus();
}

QString TForm1::SendRefusal(TSendResult result) const {
    switch (result) {
    case TSendResult::PortClosed:
        // Closed by the window when its device went away: still the lost port.
        if (!portLost_)
            return QStringLiteral("Nothing was sent: no port is open.");
        [[fallthrough]];
    case TSendResult::PortLost:
        return QStringLiteral("Nothing was sent: port %1 has been lost (the device has gone "
                              "away). Open the port again.")
            .arg(FromBytes(Port().CommName()));
    default:
        return QStringLiteral("Nothing was sent: the port could not take the command.");
    }
}

void TForm1::Comm1ReceiveData(platform::TObject*, void* Buffer, std::uint16_t BufferLength) {
    std::string block(BufferLength, '\0');
    platform::Sleep(10);
    std::memcpy(block.data(), Buffer, BufferLength);
    const QString text = QString::fromLatin1(func::BytesToHex(block));
    if (CheckBox1->isChecked())
        edtresp->SetText(text);
    else
        edtresp->AppendText(text);
    Shape1->SetBrushColor(LampGreen);
    emit FrameReceived(QByteArray::fromStdString(block));
    WriteStateFile(Shape1->BrushColor(), *edtresp);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // The layout's size is the outer size; make room for the frame the system adds.
    const QSize extra = frameGeometry().size() - geometry().size();
    if (extra.width() > 0 || extra.height() > 0)
        resize(FORM_WIDTH - extra.width(), FORM_HEIGHT - extra.height());
    static_cast<TToolBarFrame*>(ToolBar1)->SetDesignClientWidth(FORM_WIDTH - extra.width() -
                                                                2 * TOOLBAR_EDGE);
    Guard(this, [this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caHide;
    Guard(this, [&] { FormClose(this, action); });
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}
