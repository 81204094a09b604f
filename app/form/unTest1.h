// TForm1, the console's one window: its controls and their start values, the port
// component Comm1, and the handlers that open and close the port, stage and send commands,
// show replies, and keep the command list and its files.
#pragma once

#include "platform/TComponent.h"
#include "platform/Types.h"

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSocketNotifier;
class QStatusBar;
class TBitBtn;
class TComm;
class TCommandList;
class TLinePanel;
class TLineStatus;
class TPortList;
class TPortReturnWatch;
class TUserSettings;
struct TLineSettings;
class TOpenDialog;
class TRichEdit;
class TShape;
class TStatusNotice;
class TStringGrid;
class TTrafficPane;
class TUserSettings;

enum class TSendResult : std::uint8_t;
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // settingsFileName: where "sys.ini" is read and written; by default beside the
    // executable. Builds the window and runs FormCreate; a failure of FormCreate is shown
    // in the error box and the window is still made.
    explicit TForm1(const QString& settingsFileName = QString(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Toolbar.
    QFrame* ToolBar1;
    TBitBtn* btnOpen;
    TBitBtn* btnClose;
    TBitBtn* openf;
    TBitBtn* savef;
    TBitBtn* CloseB;
    QGroupBox* GroupBox3;
    QComboBox* ComboBox1;
    QGroupBox* GroupBox2;
    TShape* Shape1;
    QGroupBox* GroupBox4;
    QLabel* Label3;
    QLabel* Label4;
    QListWidget* ListBox1;
    // Command panel.
    QFrame* Panel1;
    QLabel* Label1;
    QComboBox* edtCommand;
    QPushButton* btnRun;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox1;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    TRichEdit* edtresp;
    // Command area and status bar.
    QGroupBox* GroupBox5;
    TStringGrid* StringGrid1;
    QStatusBar* StatusBar1;
    QLabel* StatusBar1Panel0;
    QLabel* StatusBar1Panel1;
    // Shown once the reply box has had to let its oldest text go: how much.
    QLabel* ReplyDroppedNotice;
    // The traffic log, CRC presets, capture and repeated sending; a dock, hidden at first.
    TTrafficPane* TrafficPane = nullptr;

    // Null once FormClose has destroyed it.
    TComm* Comm1() const { return Comm1_.get(); }
    TOpenDialog& OpenDialog1() const { return *OpenDialog1_; }
    TCommandList& CommandList() const { return *CommandList_; }
    TStatusNotice& StatusNotice() const { return *StatusNotice_; }
    const QString& CurrentFileName() const;
    // The additions: per-user settings, the line settings panel, the watch for a lost port.
    TUserSettings& UserSettings() const { return *UserSettings_; }
    TLinePanel& LinePanel() const { return *LinePanel_; }
    TPortReturnWatch& PortReturnWatch() const { return *PortReturnWatch_; }
    TLineStatus& LineStatus() const { return *LineStatus_; }
    TPortList& PortList() const { return *PortList_; }

    // Handlers, run through the error guard by the events they are bound to.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);
    void btnOpenClick(QObject* Sender);
    void btnCloseClick(QObject* Sender);
    void CloseBClick(QObject* Sender);
    void openfClick(QObject* Sender);
    void savefClick(QObject* Sender);
    void btnRunClick(QObject* Sender);
    void StringGrid1DblClick(QObject* Sender);
    void StringGrid1KeyDown(QObject* Sender, platform::WORD& Key, Qt::KeyboardModifiers Shift);
    void Comm1ReceiveData(platform::TObject* Sender, void* Buffer, std::uint16_t BufferLength);
    void Comm1RequestHangup(platform::TObject* Sender);
    void Comm1ReceiveError(platform::TObject* Sender, platform::DWORD EventMask);
    void Comm1ModemStateChange(platform::TObject* Sender, platform::DWORD ModemEvent);

signals:
    // A block SendData took, and the grid row current when "Run" sent it.
    void FrameSent(const QByteArray& bytes, int row);
    void FrameReceived(const QByteArray& block);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void BuildToolBar(QWidget* client);
    void BuildPanel(QWidget* client);
    void BuildCommandArea(QWidget* client);
    void BuildStatusBar();
    void CreateComm1();
    void BindEvents();
    void CreateTrafficPane();
    TComm& Port() const;
    std::string PortNameFromBox() const;
    void ShowPortState(const char* state);
    QString SendRefusal(TSendResult result) const;
    void PortOpened();
    void ShowLineSettings();
    void LineSettingsChosen(const TLineSettings& settings, bool reopenOnReturn);
    void PortReturned();

    std::unique_ptr<TUserSettings> UserSettings_;
    std::unique_ptr<TComm> Comm1_;
    std::unique_ptr<TOpenDialog> OpenDialog1_;
    std::unique_ptr<TCommandList> CommandList_;
    TStatusNotice* StatusNotice_ = nullptr;
    TLinePanel* LinePanel_ = nullptr;
    TPortReturnWatch* PortReturnWatch_ = nullptr;
    TLineStatus* LineStatus_ = nullptr;
    TPortList* PortList_ = nullptr;
    QSocketNotifier* queueNotifier_ = nullptr;
    bool shown_ = false;
    // Since the window closed the port on its device going away, until the next open or close.
    bool portLost_ = false;
};
