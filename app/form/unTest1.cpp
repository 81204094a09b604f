#include "app/form/unTest1.h"

#include "app/files/CommandList.h"
#include "app/files/SysIni.h"
#include "app/files/TextCodec.h"
#include "app/files/UserSettings.h"
#include "app/frames/Traffic.h"
#include "app/frames/TrafficPane.h"
#include "app/lines/LineOwner.h"
#include "app/lines/LinePanel.h"
#include "app/lines/LineStatus.h"
#include "app/lines/PortList.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/StatusNotice.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TOpenDialog.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TShape.h"
#include "app/widgets/TStringGrid.h"
#include "exchange/CommandText.h"
#include "exchange/Staging.h"
#include "exchange/func.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/Sync.h"
#include "serial/LineSettings.h"
#include "serial/TComm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QToolButton>
#include <cstring>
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

const QColor LampRed(255, 0, 0);
const QColor LampLime(0, 255, 0);
const QColor LampGreen(0, 128, 0);

std::string ToBytes(const QString& text) {
    return GridTextToBytes(text).toStdString();
}

QString FromBytes(const std::string& bytes) {
    return BytesToGridText(QByteArray::fromStdString(bytes));
}

} // namespace

TForm1::TForm1(const QString& sysIniFileName, QWidget* parent) : QMainWindow(parent) {
    SetupUi(this);
    UserSettings_ = std::make_unique<TUserSettings>();
    CreateComm1();
    LineOwner_ = new TLineOwner(
        *UserSettings_, [this] { return Comm1_.get(); }, this);
    OpenDialog1_ = std::make_unique<TOpenDialog>(this);
    CommandList_ = std::make_unique<TCommandList>(*StringGrid1);
    SysIni_ = std::make_unique<TSysIni>(sysIniFileName.isEmpty() ? DefaultSysIniFileName()
                                                                 : sysIniFileName);
    StatusNotice_ = new TStatusNotice(StatusBar1Panel1, StatusBar1Panel1->text(), this);
    Traffic = new TTraffic(*UserSettings_, *StringGrid1, *this,
                           {[this] { return CommandList_->CurrentFileName(); },
                            [this] { return LineOwner_->LineInUse(); }},
                           this);
    TrafficPane = new TTrafficPane(*UserSettings_, *Traffic, this);
    addDockWidget(Qt::BottomDockWidgetArea, TrafficPane);
    SetupStatusBar({LinePanel().Note(), LinePanel().Button(), LineStatus().ErrorsLabel(),
                    LineStatus().ModemLabel(), TrafficPane->ToggleButton});
    BindEvents();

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

TLinePanel& TForm1::LinePanel() const {
    return LineOwner_->Panel();
}

const TPortReturnWatch& TForm1::PortReturnWatch() const {
    return LineOwner_->ReturnWatch();
}

TLineStatus& TForm1::LineStatus() const {
    return LineOwner_->Status();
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
    edtresp->OnTextDropped = [this](qint64 characters) { edtrespTextDropped(characters); };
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
    Comm1_->OnBlockWritten = [this](platform::TObject*, std::uint64_t number,
                                    std::chrono::steady_clock::time_point at) {
        Guard(this, [&] { Traffic->Written(number, at); });
    };

    connect(&LinePanel(), &TLinePanel::DialogRequested, this,
            [this] { Guard(this, [this] { LineOwner_->OpenDialog(); }); });
    connect(&LinePanel(), &TLinePanel::Chosen, this,
            [this](const TLineSettings& settings, bool reopenOnReturn) {
                Guard(this, [&] { LineOwner_->Chosen(settings, reopenOnReturn); });
            });
    connect(LineOwner_, &TLineOwner::DeviceBack, this,
            [this] { Guard(this, [this] { PortReturned(); }); });
    // A port name typed or picked is the operator's own choice.
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { boxChosen_ = true; });
    connect(ComboBox1, &QComboBox::activated, this, [this] { boxChosen_ = true; });
    // A box edited by hand no longer holds its row's command.
    connect(edtCommand->lineEdit(), &QLineEdit::textEdited, this, [this] {
        stagedRow_ = -1;
        Traffic->CommandTyped();
    });
    connect(Traffic, &TTraffic::RunFinished, this, &TForm1::RunAllFinished);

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

TComm& TForm1::Port() const {
    if (!Comm1_)
        throw platform::Exception("The port component has been closed with the window");
    return *Comm1_;
}

std::string TForm1::PortNameFromBox() const {
    return CommandText::TrimControls(ToBytes(ComboBox1->currentText()));
}

void TForm1::ShowPortState(const char* state) {
    Label3->setText(FromBytes(Port().CommName()) + QString::fromLatin1(state));
    Label3->repaint();
}

void TForm1::PortOpened() {
    ShowPortState("   Opened");
    portLost_ = false;
    boxChosen_ = false;
    LineOwner_->PortOpened();
}

void TForm1::ClosePort(TPortEnd end) {
    const bool lost = end == TPortEnd::Lost || Port().PortLost();
    Port().ClosePort();
    Traffic->PortClosed(lost ? FromBytes(::SendRefusal(TSendResult::PortLost, Port().CommName()))
                             : QStringLiteral("the port was closed"));
    switch (end) {
    case TPortEnd::Closed:
        portLost_ = false;
        LineOwner_->PortClosed();
        ShowPortState("   Closed");
        break;
    case TPortEnd::Lost:
        portLost_ = true;
        LineOwner_->PortLost();
        ShowPortState("   Lost");
        Shape1->SetBrushColor(Shape1->palette().color(QPalette::Dark));
        break;
    case TPortEnd::Reopening:
    case TPortEnd::WindowClosing:
        LineOwner_->PortClosed();
        break;
    }
}

void TForm1::FormCreate(QObject*) {
    ComboBox1->setCurrentIndex(0);
    // The port last opened successfully, else the first of the list.
    const QString last = UserSettings_->LastPort();
    if (!last.isEmpty())
        ComboBox1->setEditText(last);
    boxChosen_ = false;
    Port().SetCommName(PortNameFromBox());
    // Its name may lead to another device by now (a pseudo-terminal's number goes to the
    // next terminal made): then it is only shown, and the operator opens it.
    if (!last.isEmpty() && !LineOwner_->LeadsToLastDevice(Port().CommName())) {
        ShowPortState("   Closed");
        StatusNotice_->Alert(NotTheLastDevice(Port().CommName()));
        ComboBox1->Refresh();
        boxChosen_ = false;
        return;
    }
    OpenComm1();
    PortOpened();
    ComboBox1->Refresh();
    boxChosen_ = false;
}

QString TForm1::NotTheLastDevice(const std::string& name) const {
    if (platform::PortIdentity(name).empty())
        return FromBytes(name) + QStringLiteral(" not opened: no such device");
    return FromBytes(name) +
           QStringLiteral(" not opened: it leads to another device than when it was last opened "
                          "(type or pick the name to open it)");
}

void TForm1::OpenComm1() {
    try {
        Port().OpenPort();
    } catch (const ECommsError& e) {
        // The described message goes to the error box; why, to the status bar.
        if (!e.Reason().empty())
            StatusNotice_->Alert(FromBytes(e.Reason()));
        throw;
    }
}

void TForm1::FormShow(QObject*) {
    TSysIniControls controls;
    controls.SetCheckBox1Checked = [this](bool checked) { CheckBox1->setChecked(checked); };
    controls.SetCheckBox2Checked = [this](bool checked) { CheckBox2->setChecked(checked); };
    controls.PresetOpenDialogFileName = [this](const QString& name) {
        OpenDialog1_->SetFileName(name);
    };
    controls.LoadCommandFile = [this](const QString& name) {
        CommandList_->StartUpFileChosen(name);
    };
    if (SysIni_->Read(controls))
        StringGrid1->setFocus();
}

void TForm1::FormClose(QObject*, TCloseAction&) {
    SysIni_->Write(CommandList_->CurrentFileName(), CheckBox1->isChecked(), CheckBox2->isChecked());
    // A further close request leaves the component alone: it is destroyed once.
    if (!Comm1_)
        return;
    ClosePort(TPortEnd::WindowClosing);
    // What the reader delivered and the window has not handled yet still reaches the log
    // and an open capture; the reply box, about to go, is left as it is.
    Comm1_->TakeQueuedData([this](platform::TObject*, void* buffer, std::uint16_t length) {
        Traffic->Received(QByteArray(static_cast<const char*>(buffer), length),
                          Comm1_->ReceivedAt());
    });
    Traffic->Closing();
    platform::Sleep(10);
    Comm1_->ClosePort();
    Comm1_.reset();
}

void TForm1::btnOpenClick(QObject*) {
    ClosePort(TPortEnd::Reopening);
    Port().SetCommName(PortNameFromBox());
    // A name the window put in the box (the port last opened) opens only while it leads to
    // the same device; one the operator typed or picked is theirs.
    if (!boxChosen_ && LineOwner_->LastDeviceKnown() &&
        FromBytes(Port().CommName()) == UserSettings_->LastPort() &&
        !LineOwner_->LeadsToLastDevice(Port().CommName())) {
        StatusNotice_->Alert(NotTheLastDevice(Port().CommName()));
        return;
    }
    platform::Sleep(10);
    OpenComm1();
    StatusNotice_->Clear();
    PortOpened();
}

void TForm1::btnCloseClick(QObject*) {
    ClosePort(TPortEnd::Closed);
}

void TForm1::Comm1ReceiveError(platform::TObject*, platform::DWORD EventMask) {
    LineOwner_->ErrorsReported(EventMask);
}

void TForm1::Comm1ModemStateChange(platform::TObject*, platform::DWORD) {
    LineOwner_->ModemLinesChanged();
}

void TForm1::Comm1RequestHangup(platform::TObject*) {
    // A request from a port that has been closed since is late news.
    if (Port().Opened())
        ClosePort(TPortEnd::Lost);
}

void TForm1::PortReturned() {
    TComm& port = Port();
    // Only the device that went away is opened again: a name that now leads to another
    // (a new terminal under a pseudo-terminal's number) is left alone. The device manager
    // may still be making the stable names of one that came back, so it is looked at again.
    if (!LineOwner_->LeadsToLastDevice(port.CommName())) {
        StatusNotice_->Alert(NotTheLastDevice(port.CommName()));
        LineOwner_->ReopenFailed();
        return;
    }
    try {
        port.OpenPort();
    } catch (const ECommsError&) {
        // Not the operator's doing, so no error box: the device is not ready yet (its
        // permissions may still be on their way), and the watch looks again.
        LineOwner_->ReopenFailed();
        return;
    }
    StatusNotice_->Clear();
    PortOpened();
}

void TForm1::edtrespTextDropped(qint64 characters) {
    ReplyDroppedNotice->setVisible(characters > 0);
    // Each byte is shown as three characters.
    ReplyDroppedNotice->setText(
        QStringLiteral("Reply box full: the oldest %L1 bytes (%L2 characters) are no longer "
                       "shown")
            .arg((characters + 2) / 3)
            .arg(characters));
}

void TForm1::CloseBClick(QObject*) {
    close();
}

void TForm1::openfClick(QObject*) {
    OpenDialog1_->Execute(); // confirmed or cancelled, the name it now holds is used
    stagedRow_ = -1;
    Traffic->RowsReplaced();
    CommandList_->OpenFileChosen(OpenDialog1_->FileName());
}

void TForm1::savefClick(QObject*) {
    if (CommandList_->CurrentFileName().isEmpty())
        return; // nothing in use, nothing saved: no notice either
    CommandList_->SaveCommandFile();
    SysIni_->RecordFileName(CommandList_->CurrentFileName());
    const qsizetype count = CommandList_->ListBox1().size();
    StatusNotice_->Show(
        QStringLiteral("Saved %1 %2 to %3")
            .arg(count)
            .arg(count == 1 ? QStringLiteral("command") : QStringLiteral("commands"))
            .arg(QFileInfo(CommandList_->CurrentFileName()).fileName()));
}

TSendOutcome TForm1::SendRow(int row) {
    return Outcome([&] {
        StageRow(row);
        return SendCommandBox();
    });
}

TSendOutcome TForm1::SendBox() {
    return Outcome([&] { return SendCommandBox(); });
}

bool TForm1::AddCrc() const {
    return CheckBox2->isChecked();
}

void TForm1::RunReads(bool on) {
    if (!Comm1_)
        return;
    if (on)
        Comm1_->BeginRunReads();
    else
        Comm1_->EndRunReads();
}

bool TForm1::PortNewsWaiting() const {
    platform::MSG msg{};
    return platform::PeekMessageA(&msg, nullptr, 0, 0, platform::PM_NOREMOVE) != 0;
}

std::size_t TForm1::FullRead() const {
    return TComm::MAX_RECEIVED_BLOCK;
}

// A command that does not read is shown in the error box, a send the port refused in the
// status bar; either way the outcome says why.
TSendOutcome TForm1::Outcome(const std::function<TSendResult()>& send) {
    TSendOutcome outcome{TSendOutcome::TKind::Refused, {}};
    Guard(this, [&] {
        try {
            const TSendResult result = send();
            if (result == TSendResult::Queued)
                outcome.Kind = TSendOutcome::TKind::Sent;
            else if (result == TSendResult::NothingToSend)
                outcome.Kind = TSendOutcome::TKind::NothingToSend;
            else
                outcome.Why = SendRefusal(result);
        } catch (const std::exception& e) {
            outcome.Why = ExceptionMessage(e);
            throw;
        }
    });
    return outcome;
}

void TForm1::RunAllFinished(const QString& summary, int firstFailingRow) {
    if (firstFailingRow > 0 && firstFailingRow < StringGrid1->RowCount())
        StringGrid1->SetCurrentCell(1, firstFailingRow);
    StringGrid1->setFocus();
    StatusNotice_->Alert(summary);
}

void TForm1::StringGrid1DblClick(QObject*) {
    StageRow(StringGrid1->Row());
    btnRun->setFocus();
}

void TForm1::StageRow(int gridRow) {
    edtCommand->setEditText(StringGrid1->Cells(1, gridRow));
    stagedRow_ = gridRow;
    const bool addCrc = CheckBox2->isChecked();
    const std::string text = ToBytes(edtCommand->currentText());
    const std::string staged = Staging::StagedText(text, addCrc, Traffic->CrcPreset());
    // Without "Add CRC" only a line with an expected reply changes: to its command part.
    if (addCrc || staged != text)
        edtCommand->setEditText(FromBytes(staged));
    Traffic->Staged();
}

void TForm1::StringGrid1KeyDown(QObject* Sender, platform::WORD& Key, Qt::KeyboardModifiers) {
    if (Key == 13)
        StringGrid1DblClick(Sender);
}

void TForm1::btnRunClick(QObject*) {
    const TSendResult result = SendCommandBox();
    if (result == TSendResult::Queued || result == TSendResult::NothingToSend)
        StringGrid1->setFocus();
}

TSendResult TForm1::SendCommandBox() {
    Shape1->SetBrushColor(LampRed);
    const std::string bytes = Staging::BytesToSend(ToBytes(edtCommand->currentText()));
    // Before the port has it: a device may answer before Send returns.
    const auto queuedAt = std::chrono::steady_clock::now();
    const TSendResult result = Port().Send(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    if (result != TSendResult::Queued && result != TSendResult::NothingToSend) {
        // The lamp stays red: lime would say the command reached the port.
        StatusNotice_->Alert(SendRefusal(result));
        return result;
    }
    StatusNotice_->Clear();
    if (result == TSendResult::Queued)
        Traffic->Sent(QByteArray::fromStdString(bytes), Port().SendNumber(), stagedRow_, queuedAt);
    Shape1->SetBrushColor(LampLime);
    return result;
}

QString TForm1::SendRefusal(TSendResult result) const {
    // Closed by the window when its device went away: still the lost port.
    if (result == TSendResult::PortClosed && portLost_)
        result = TSendResult::PortLost;
    QString text = QStringLiteral("Nothing was sent: ") +
                   FromBytes(::SendRefusal(result, Port().CommName())) + QLatin1Char('.');
    if (result == TSendResult::PortLost)
        text += QStringLiteral(" Open the port again.");
    return text;
}

void TForm1::Comm1ReceiveData(platform::TObject*, void* Buffer, std::uint16_t BufferLength) {
    std::string block(BufferLength, '\0');
    // A run takes each read as it comes, many to a reply: the pause would be each one's.
    if (!Traffic->RunUnderWay())
        platform::Sleep(10);
    std::memcpy(block.data(), Buffer, BufferLength);
    const QString text = QString::fromLatin1(func::BytesToHex(block));
    if (CheckBox1->isChecked())
        edtresp->SetText(text);
    else
        edtresp->AppendText(text);
    Shape1->SetBrushColor(LampGreen);
    Traffic->Received(QByteArray::fromStdString(block), Port().ReceivedAt());
    emit ReplyShown();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    FitFrame(this);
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
