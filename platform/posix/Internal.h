// The Linux backend's internals, shared by its files and by the backend's own tests: the
// handle table, events and the wait engine, ports with their pending operations, thread
// message queues, the DCB <-> termios mapping and the sysfs lookups.
#pragma once

#include "platform/Comm.h"
#include "platform/CommTimeouts.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/RemoteName.h"
#include "platform/Rfc2217.h"
#include "platform/Types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace platform::posix {

using Clock = std::chrono::steady_clock;

// ---- errors

// The one errno -> ERROR_* mapping.
DWORD ErrorFromErrno(int error);
// Set the last error and give FALSE, for the common "fail with" return.
BOOL Fail(DWORD error);
// The same with errno's own value kept beside (GetLastSystemError).
BOOL FailWithErrno(int error);
// Set after SetLastError, which clears it.
void SetLastSystemError(int error);

// ---- handles

// What a handle stands for. The API functions hand each call to the handle's object;
// what an object does not answer fails as the system does for such a handle.
class Object {
public:
    virtual ~Object() = default;

    // CloseHandle: the handle has gone from the table.
    virtual void Close() {}
    // GetFileType's answer; false for a handle that is not a file or device.
    virtual bool FileType(DWORD* /*type*/) const { return false; }

    virtual BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
    virtual BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                       OVERLAPPED* overlapped);
    virtual BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);

    // The comm calls fail with ERROR_INVALID_FUNCTION on anything that is not a port.
    virtual BOOL SetupComm(DWORD inQueue, DWORD outQueue);
    virtual BOOL Purge(DWORD flags);
    virtual BOOL GetState(DCB* dcb);
    virtual BOOL SetState(const DCB& dcb);
    virtual BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    virtual BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    virtual BOOL SetMask(DWORD mask);
    virtual BOOL GetMask(DWORD* mask);
    virtual BOOL WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped);
    virtual BOOL ClearError(DWORD* errors, COMSTAT* stat);
    // GetCommModemStatus, with modemStat not null.
    virtual BOOL ModemStatus(DWORD* modemStat);
    // As platform::ModemChangeDescriptor and TakeModemChange: none.
    virtual int ModemChangeDescriptor() { return -1; }
    virtual bool TakeModemChange() { return false; }
};

// Handle values count up and are never reused, so a stale handle finds nothing.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
std::shared_ptr<Object> RemoveHandle(HANDLE handle);
// The object as a T, or null. Every kind of handle is a final class, so comparing the
// dynamic type is enough; a dynamic_cast cost more than the rest of a lookup, and every
// I/O call and wait makes one or two.
template <class T>
std::shared_ptr<T> As(const std::shared_ptr<Object>& object) {
    static_assert(std::is_final_v<T>, "a kind of handle must be a final class");
    if (!object)
        return nullptr;
    const Object& held = *object;
    if (typeid(held) != typeid(T))
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
    return As<T>(LookupHandle(handle));
}

class Port;
enum class OpKind { Read, Write, CommWait };

// A pending port operation that completes by signalling an event.
struct Binding {
    std::weak_ptr<Port> port;
    OpKind kind;
};

// An event whose state lives here; its eventfd mirrors a signalled state for poll() only
// while some thread sleeps on it, so that setting, testing and resetting an event nobody
// sleeps on (the reader and writer do so for every block) costs no system call.
class Event final : public Object {
public:
    // Gives null (errno set) when no eventfd can be had.
    static std::shared_ptr<Event> Create(bool manualReset, bool initialState);
    ~Event() override;

    void Set();
    void Reset();
    // True when signalled; an auto-reset event is consumed by the call that sees it.
    bool TryAcquire();
    // Bracket a poll() on the descriptor BeginSleep gives: until EndSleep it is readable
    // whenever the event is signalled.
    int BeginSleep();
    void EndSleep();

    void Bind(const std::shared_ptr<Port>& port, OpKind kind);
    void Unbind(const Port* port, OpKind kind);
    // Appends the operations bound to this event to `out`.
    void AppendBindings(std::vector<Binding>& out) const;
    bool HasBindings() const;

    Event(int fd, bool manualReset, bool signalled = false)
        : fd_(fd), manualReset_(manualReset), signalled_(signalled), mirrored_(signalled) {}

private:
    void Acquired();
    void Mirror();
    void Unmirror();

    int fd_;
    bool manualReset_;
    std::mutex stateMutex_;
    bool signalled_;
    bool mirrored_;                // the eventfd is readable
    std::atomic<int> sleepers_{0}; // raised under stateMutex_, lowered without it
    // The eventfd is invisible to ThreadSanitizer; this counter carries the
    // happens-before edge from SetEvent to the wait that sees it.
    std::atomic<std::uint64_t> sets_{0};
    mutable std::mutex bindMutex_;
    std::vector<Binding> bindings_;
};

class ThreadQueue;

// The one wait engine behind every wait function: advances the operations bound to the
// events, then answers with the first signalled event in list order, with
// events.size() for a message in `queue`, or WAIT_TIMEOUT / WAIT_FAILED.
DWORD WaitForEvents(std::span<const std::shared_ptr<Event>> events, DWORD milliseconds,
                    ThreadQueue* queue);

// ---- ports

// What a pending operation needs to progress: a descriptor to poll and/or a time.
struct PollRequest {
    int fd = -1;
    short events = 0;
    std::optional<Clock::time_point> deadline;
};

// Pure DCB <-> termios mapping, over a copy of the kernel's termios2 record so that it
// needs neither a device nor <asm/termbits.h>.
struct TermiosImage {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[19] = {};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// Raw mode: no line editing, echo, signals or translation; the receiver on; modem
// control lines ignored for opening and reading.
void MakeRaw(TermiosImage& image);
// Applies dcb onto image (raw mode included). Gives ERROR_SUCCESS, or the error for a
// setting that is out of range or that Linux cannot do, leaving image untouched.
DWORD DcbToTermios(const DCB& dcb, TermiosImage& image);
// The DCB the line now has: what termios knows, the rest from `kept` (the last DCB set).
DCB TermiosToDcb(const TermiosImage& image, const DCB& kept);
// Whether the driver took the line settings of `wanted` (it may round the baud rate).
bool DriverTookSettings(const TermiosImage& wanted, const TermiosImage& got);

// termios2 ioctls (TCGETS2 / TCSETS2), kept apart from <termios.h>.
bool ReadTermios(int fd, TermiosImage* image);
bool WriteTermios(int fd, const TermiosImage& image);

// GetCommModemStatus's MS_* bits for the lines that are on.
inline DWORD ModemStatusOf(bool cts, bool dsr, bool ring, bool carrier) {
    return (cts ? MS_CTS_ON : 0) | (dsr ? MS_DSR_ON : 0) | (ring ? MS_RING_ON : 0) |
           (carrier ? MS_RLSD_ON : 0);
}

// The driver's interrupt counters that line events and errors come from.
struct LineCounters {
    int cts = 0, dsr = 0, rng = 0, dcd = 0;
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

// The line events (EV_*) and errors (CE_*) that a change of the counters stands for.
void LineEvents(const LineCounters& before, const LineCounters& now, DWORD* events, DWORD* errors);

// The driver services that line events come from. A pseudo-terminal has neither, so a
// scripted device can stand in here for a UART. Both are called in the modem watch's own
// process too, a copy of this one that runs no other thread: there they may make system
// calls only (no lock, no allocation, nothing another thread may have held when it was made).
class LineDriver {
public:
    virtual ~LineDriver() = default;
    // TIOCGICOUNT; false, errno set, when the device keeps no counters or has gone.
    virtual bool ReadCounters(int fd, LineCounters* counters);
    // TIOCMIWAIT on every modem line: 0 once one changes, else -1 with errno set (EINTR
    // when a signal ends the wait).
    virtual int WaitForModemChange(int fd);
};
// The driver that ports opened from now on use; null restores the real one.
void SetLineDriver(std::shared_ptr<LineDriver> driver);
std::shared_ptr<LineDriver> CurrentLineDriver();

// A process of its own blocked in the driver's modem wait (TIOCMIWAIT, which only a signal
// or a line change ends), so that a pending event wait can sleep until a line changes: its
// eventfd turns readable on every change it sees, and once the driver cannot wait (then
// the port falls back to looking at the counters now and then). It shares the port's
// descriptor table and its memory copy-on-write, and touches nothing but the port's
// descriptor and its two eventfds. Stopping kills it (SIGKILL, which no handler, mask or
// disposition of the host's can stand in the way of) and reaps it, so the device is
// released the moment the port is closed; it leaves no signal of the host's taken and no
// thread behind. Its exit signal is none, so no SIGCHLD reaches the host and the host's
// reaper of children never sees it.
class ModemWatch {
public:
    ~ModemWatch();
    ModemWatch(const ModemWatch&) = delete;
    ModemWatch& operator=(const ModemWatch&) = delete;

    // Null when no eventfd or process can be had.
    static std::unique_ptr<ModemWatch> Start(std::shared_ptr<LineDriver> driver, int fd,
                                             const LineCounters& seen);
    int Descriptor() const { return eventFd_; }
    // Clears the eventfd; gives whether it had been rung.
    bool TakeRing();
    // A second eventfd rung with the first, for an owner's event loop (see
    // platform::ModemChangeDescriptor).
    int NotifyDescriptor() const { return notifyFd_; }
    bool TakeNotify();
    // The driver cannot wait (any more): its last ring has been taken, or it has exited.
    bool Ended() const;

private:
    ModemWatch() = default;
    bool Take(int fd);

    std::shared_ptr<LineDriver> driver_; // what the process calls, in its copy
    int eventFd_ = -1;
    int notifyFd_ = -1;
    int pidFd_ = -1;
    std::atomic<bool> ended_{false};
};

// The connection behind a remote port (RemotePort.cpp): a socket to a serial server, with
// the telnet and COM-PORT-OPTION protocol for rfc2217:// and plain bytes for tcp://. Used
// only under its port's mutex, as a terminal's descriptor is.
class RemoteLine {
public:
    // Connects within the bound, then agrees the options; null with *error set.
    static std::unique_ptr<RemoteLine> Connect(const RemoteName& name, DWORD* error);
    ~RemoteLine();
    RemoteLine(const RemoteLine&) = delete;
    RemoteLine& operator=(const RemoteLine&) = delete;

    int Descriptor() const { return fd_; }
    // As read() on a terminal: data (> 0), 0 once the server has closed, or -1 with errno
    // (EAGAIN when nothing but commands came).
    ssize_t Receive(BYTE* buffer, std::size_t size);
    // As write() on a terminal: the data bytes taken, or -1 with errno.
    ssize_t Send(const BYTE* data, std::size_t size);
    // Whether the server takes line settings (COM-PORT-OPTION agreed).
    bool TakesSettings() const;
    // Asks the server for the settings of `wanted` and waits a bounded time for its
    // answers; gives ERROR_SUCCESS (with what it answered, or what was asked where it did
    // not answer, in *inEffect) or the error for a setting out of range.
    DWORD Apply(const DCB& wanted, DCB* inEffect);
    DWORD Purge(bool received, bool transmit);
    // The line events (EV_*) and errors (CE_*) the server told of since the last call.
    void TakeEvents(DWORD* events, DWORD* errors);
    bool ModemStatus(DWORD* status) const;
    // An eventfd rung on each modem notice, made on first use; -1 without COM-PORT-OPTION.
    int ModemChangeDescriptor();
    bool TakeModemChange();
    std::size_t Held() const { return held_.size() - heldStart_; }

private:
    RemoteLine(int fd, bool comPort);
    // Sends what waits to go ahead of new data; false while some of it still waits.
    bool FlushControl();
    // Waits until the descriptor is ready for `events` or `deadline` passes.
    bool WaitReady(short events, Clock::time_point deadline);
    // Reads and decodes what the socket has into held_; false on an error or once closed.
    bool Pump();
    void NoteNotices();

    int fd_;
    std::optional<rfc2217::Session> session_;
    rfc2217::Bytes control_; // replies and requests not yet sent
    bool owe_ = false;       // the second half of a doubled 0xFF not yet sent
    rfc2217::Bytes held_;    // data read while waiting for answers
    std::size_t heldStart_ = 0;
    std::unique_ptr<BYTE[]> raw_;
    bool closedByServer_ = false;
    int closeErrno_ = 0;
    DWORD events_ = 0;
    DWORD errors_ = 0;
    int modemFd_ = -1;
    bool unanswered_ = false; // the last round of settings got no answer at all
};

// An open terminal device with its settings, time-outs, event mask and pending
// operations. Every use of the descriptor happens under the port's mutex.
class Port final : public Object, public std::enable_shared_from_this<Port> {
public:
    Port(int fd, dev_t device);
    explicit Port(std::unique_ptr<RemoteLine> remote);
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Raw mode and the first DCB; gives ERROR_SUCCESS or the error.
    DWORD Initialize();
    // Aborts the pending operations, puts back the terminal settings the device had when
    // it was opened (unless it has gone) and closes the descriptor.
    void Close() override;
    int Descriptor() const;
    dev_t Device() const { return device_; }

    BOOL SetupComm(DWORD inQueue, DWORD outQueue) override;
    BOOL Purge(DWORD flags) override;
    BOOL GetState(DCB* dcb) override;
    BOOL SetState(const DCB& dcb) override;
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts) override;
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) override;
    BOOL SetMask(DWORD mask) override;
    BOOL GetMask(DWORD* mask) override;
    BOOL ClearError(DWORD* errors, COMSTAT* stat) override;
    BOOL ModemStatus(DWORD* modemStat) override;
    bool FileType(DWORD* answer) const override {
        *answer = FILE_TYPE_CHAR;
        return true;
    }
    // A port on a serial server: its modem lines and the settings it answered with, and
    // whether the server takes settings at all.
    bool IsRemote() const { return remote_ != nullptr; }
    BOOL RemoteModemStatus(DWORD* status);
    BOOL RemoteStateInEffect(DCB* dcb);
    bool SettingsByServer();
    // See platform::ModemChangeDescriptor: the modem watch's second eventfd, the watch
    // started if need be; -1 without interrupt counters or once the driver cannot wait.
    int ModemChangeDescriptor() override;
    bool TakeModemChange() override;
    // When the last read that completed with bytes took its first one.
    bool ReadFirstByteTime(Clock::time_point* at);

    BOOL WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) override;
    BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) override;
    BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) override;
    BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) override;

    // Moves a pending operation on (revents: what the last poll saw on its descriptor);
    // gives what it waits for next, or nothing once it has completed.
    PollRequest Advance(OpKind kind, Clock::time_point now, short revents);

private:
    struct Pending {
        bool active = false;
        OVERLAPPED* overlapped = nullptr;
        std::shared_ptr<Event> event;
    };
    struct ReadOp : Pending {
        BYTE* buffer = nullptr;
        DWORD want = 0;
        DWORD got = 0;
        Clock::time_point lastByte;
        Clock::time_point firstByte; // when its first byte came, once it has one
        std::optional<Clock::time_point> totalDeadline;
        std::optional<Clock::duration> interval;
        bool immediate = false; // take what is there, even nothing
        bool anyByte = false;   // complete as soon as one byte is in
        // The descriptor had nothing at the last try and no poll has said otherwise since.
        bool drained = false;
    };
    struct WriteOp : Pending {
        const BYTE* buffer = nullptr;
        DWORD want = 0;
        DWORD done = 0;
        std::optional<Clock::time_point> totalDeadline;
        // The driver took less than offered: no room until a poll says otherwise.
        bool full = false;
    };
    struct WaitOp : Pending {
        DWORD* mask = nullptr;
        Clock::time_point nextCheck; // only while the driver cannot wait for modem lines
    };

    Pending& Op(OpKind kind);
    PollRequest Step(OpKind kind, Clock::time_point now, short revents);
    PollRequest StepRead(Clock::time_point now, short revents);
    PollRequest StepWrite(Clock::time_point now, short revents);
    PollRequest StepWait(Clock::time_point now, short revents, bool check);
    // Reads the counters and completes the pending wait with what the mask asks for;
    // false once it has completed.
    bool CheckLine();
    void Complete(OpKind kind, DWORD error);
    BOOL Begin(OpKind kind, OVERLAPPED* overlapped, DWORD* count);
    // Reads the interrupt counters into history_ and errors_; false when the device is gone.
    bool UpdateCounters();
    BOOL Synchronously(OpKind kind, void* buffer, DWORD count, DWORD* done);
    // Moves what the driver gave ahead into the pending read; gives the bytes moved.
    DWORD TakeReadAhead();

    mutable std::mutex mutex_;
    int fd_;
    dev_t device_;
    bool closed_ = false;
    // The terminal's settings when it was opened.
    std::optional<TermiosImage> found_;
    DWORD inQueue_ = 0;
    DWORD outQueue_ = 0;
    DCB kept_{};
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD history_ = 0;
    DWORD errors_ = 0;
    bool hasCounters_ = false;
    // A pseudo-terminal always reports 8 data bits and no parity whatever it was given:
    // the framing it was given is kept here and reported back instead.
    bool pseudo_ = false;
    std::uint32_t pseudoFraming_ = 0;
    // The device has modem lines (TIOCMGET works); a pseudo-terminal has none.
    bool modemLines_ = true;
    LineCounters counters_{};
    std::shared_ptr<LineDriver> driver_;
    std::unique_ptr<ModemWatch> modemWatch_;
    // Once the device has gone away every later operation fails with this.
    DWORD goneError_ = ERROR_SUCCESS;
    // Input is read from the driver in gulps of up to this and handed to reads in the
    // sizes they ask for: a reader of small blocks then costs one system call per gulp,
    // as the driver's own input queue would on Windows.
    static constexpr std::size_t kReadAhead = 16384;
    std::unique_ptr<BYTE[]> readAhead_;
    std::size_t aheadStart_ = 0;
    std::size_t aheadEnd_ = 0;
    Clock::time_point aheadAt_; // when the bytes ahead came from the driver
    ReadOp read_;
    WriteOp write_;
    WaitOp wait_;
    std::unique_ptr<RemoteLine> remote_;
    DCB remoteInEffect_{};
    // Takes the server's notices into history_ and errors_ and completes a pending wait
    // they answer; false once it has completed.
    bool CheckRemote();
};

// Any other open file or device: plain, synchronous I/O.
class FileObject final : public Object {
public:
    FileObject(int fd, DWORD type) : fd(fd), type(type) {}
    ~FileObject() override;
    void Close() override;
    bool FileType(DWORD* answer) const override {
        *answer = type;
        return true;
    }
    BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) override;
    BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) override;
    BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) override;
    std::mutex mutex;
    int fd;
    DWORD type;
};

// The port on this device has closed: the process may open it again.
void ReleasePortDevice(dev_t device);

// "COMn" -> /dev/ttyS(n-1); a bare name -> /dev/NAME; a path as it is.
std::string DevicePath(const std::string& name);
// Whether the device number is a terminal line (a UART, a USB adapter, a pseudo-terminal's
// port side), found without opening it.
bool IsTerminalDevice(dev_t device);
// PortIdentity, with the sysfs and /dev roots given.
std::string PortIdentityIn(const std::string& name, const std::string& sysRoot,
                           const std::string& devRoot);

// ---- sysfs

// The sysfs root that console and port lookups read ("/sys" unless set otherwise).
std::string SysfsRoot();
void SetSysfsRoot(const std::string& root);
// Device numbers of the machine's active kernel console, as sysfs under `root` names it,
// plus the console and controlling-terminal aliases.
std::vector<dev_t> ConsoleDevices(const std::string& root);
// Serial ports under `root`/class/tty, as /dev paths, in natural order.
std::vector<std::string> EnumerateSerialPortsIn(const std::string& root);
// The same with descriptions, then the aliases under `devRoot`/serial/by-id.
std::vector<PortEntry> EnumerateSerialPortEntriesIn(const std::string& sysRoot,
                                                    const std::string& devRoot);
// "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b);

// ---- thread queues

// One thread's message queue. Its eventfd is a doorbell: a post to an empty queue rings
// it, and the owner clears it before looking at the queue, so that it is readable whenever
// messages wait (and, for a moment after a drain, perhaps when none do).
class ThreadQueue {
public:
    // Gives null (errno set) when no eventfd can be had.
    static std::shared_ptr<ThreadQueue> Create(DWORD threadId);
    ~ThreadQueue();
    ThreadQueue(int fd, DWORD threadId) : fd_(fd), threadId_(threadId) {}

    // Gives ERROR_SUCCESS or why the message was refused.
    DWORD Post(const MSG& message);
    bool Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);
    bool HasMessages() const;
    // The owner's, before it looks at the queue.
    void ClearDoorbell();
    // The owner's, when it leaves messages for a later round.
    void Ring();
    int Descriptor() const { return fd_; }
    DWORD ThreadId() const { return threadId_; }
    void DropWindow(HWND window);
    // The thread has ended: everything queued is dropped and posts fail from now on.
    void Kill();

private:
    mutable std::mutex mutex_;
    std::deque<MSG> messages_;
    std::size_t threadMessages_ = 0;
    bool dead_ = false;
    int fd_;
    DWORD threadId_;
};

// The calling thread's queue, created when `create` (null if that fails).
std::shared_ptr<ThreadQueue> CurrentQueue(bool create);
// A new thread id and its queue, registered so that posts reach it before it runs.
DWORD NewThreadId();
void RegisterQueue(const std::shared_ptr<ThreadQueue>& queue);
void UnregisterQueue(DWORD threadId);
// Run on a TThread's own thread first: take the id and queue made for it.
void AdoptThreadIdentity(DWORD threadId, std::shared_ptr<ThreadQueue> queue);
// Run on a thread's way out: its queue goes away and posts to it fail.
void ReleaseCurrentThreadQueue();

// An event the platform makes for itself (thread handles), never refused by the
// injected CreateEventA fault.
HANDLE CreateInternalEvent(bool manualReset, bool initialState, std::shared_ptr<Event>* event);

} // namespace platform::posix
