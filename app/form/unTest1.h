// TForm1, the console's one window: the port component Comm1, the handlers that open and
// close the port, stage and send commands, show replies, and keep the command list and its
// files, and the start-up order. Its controls and their layout are TForm1Ui's.
#pragma once

#include "app/form/unTest1Ui.h"
#include "app/frames/TrafficSender.h"
#include "platform/TComponent.h"
#include "platform/Types.h"

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCloseEvent;
class QSocketNotifier;
class TComm;
class TCommandList;
class TSysIni;
class TLineOwner;
class TLinePanel;
class TLineStatus;
class TPortReturnWatch;
class TOpenDialog;
class TStatusNotice;
class TTraffic;
class TTrafficPane;
class TUserSettings;

enum class TSendResult : std::uint8_t;
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public QMainWindow, public TForm1Ui, private TTrafficSender {
    Q_OBJECT

public:
    // sysIniFileName: where "sys.ini" is read and written; by default beside the
    // executable. Builds the window and runs FormCreate; a failure of FormCreate is shown
    // in the error box and the window is still made.
    explicit TForm1(const QString& sysIniFileName = QString(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The traffic: log, CRC presets, row results, capture, repeated sending, runs of the
    // list; and the dock that shows it, hidden at first.
    TTraffic* Traffic = nullptr;
    TTrafficPane* TrafficPane = nullptr;

    // Null once FormClose has destroyed it.
    TComm* Comm1() const { return Comm1_.get(); }
    TOpenDialog& OpenDialog1() const { return *OpenDialog1_; }
    TCommandList& CommandList() const { return *CommandList_; }
    TStatusNotice& StatusNotice() const { return *StatusNotice_; }
    const QString& CurrentFileName() const;
    // The additions: per-user settings, the line settings panel, the watch for a lost port.
    TUserSettings& UserSettings() const { return *UserSettings_; }
    TLinePanel& LinePanel() const;
    const TPortReturnWatch& PortReturnWatch() const;
    TLineStatus& LineStatus() const;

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
    // A received block is on show: in the reply box, with the lamp green.
    void ReplyShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // How an open port ended, which says what the window shows of it.
    enum class TPortEnd : std::uint8_t { Closed, Lost, Reopening, WindowClosing };

    void CreateComm1();
    void BindEvents();
    TComm& Port() const;
    std::string PortNameFromBox() const;
    void ShowPortState(const char* state);
    QString SendRefusal(TSendResult result) const;
    // An open port's life: every open ends in PortOpened, every close goes through ClosePort.
    void PortOpened();
    void ClosePort(TPortEnd end);
    void PortReturned();
    // OpenPort, with why it failed in the status bar.
    void OpenComm1();
    // Why a remembered or returning name was left closed.
    QString NotTheLastDevice(const std::string& name) const;
    // "Run" without its focus step: the lamp, the send and what the window shows of it.
    // Staging without the focus step; a bad command raises with the box holding the row.
    void StageRow(int gridRow);
    TSendResult SendCommandBox();
    // The traffic's sends: from a timer, so neither moves the focus or the current cell.
    TSendOutcome SendRow(int row) override;
    TSendOutcome SendBox() override;
    bool AddCrc() const override;
    void RunReads(bool on) override;
    bool PortNewsWaiting() const override;
    std::size_t FullRead() const override;
    TSendOutcome Outcome(const std::function<TSendResult()>& send);
    // A run of the list has ended with its sum.
    void RunAllFinished(const QString& summary, int firstFailingRow);
    void edtrespTextDropped(qint64 characters);

    std::unique_ptr<TUserSettings> UserSettings_;
    std::unique_ptr<TComm> Comm1_;
    std::unique_ptr<TOpenDialog> OpenDialog1_;
    std::unique_ptr<TCommandList> CommandList_;
    std::unique_ptr<TSysIni> SysIni_;
    TStatusNotice* StatusNotice_ = nullptr;
    TLineOwner* LineOwner_ = nullptr;
    QSocketNotifier* queueNotifier_ = nullptr;
    bool shown_ = false;
    // Since the window closed the port on its device going away, until the next open or close.
    bool portLost_ = false;
    // The port box holds a name the operator typed or picked since the window last put one
    // there (at start, at each open).
    bool boxChosen_ = false;
    // The grid row the command box was staged from; -1 once the box is edited by hand.
    int stagedRow_ = -1;
};
