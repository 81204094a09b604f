/*
 * Gives serial ports, lines on serial servers and plain files one kind of handle, and carries each
 * comm or file call to the object behind it. CreateFileA turns a name into a path, vets the device
 * before and again after opening it, then stores a port or file object through InsertHandle; later
 * calls look that object up and run its own method. Local ports also share a set of device
 * numbers, filled in OpenPort and emptied by ReleasePortDevice, which must stay in step with the
 * ports that are open. Failures leave their reason in the thread's last error.
 */
#include "platform/Comm.h"

#include "platform/Seam.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace posix {

namespace {

// Ports open in this process, by device number: a second open of the same device under
// another name must fail too.
struct OpenPorts {
    std::mutex mutex;
    std::set<dev_t> devices;
};
// The set is allocated once and never destroyed, so a port released while static objects are torn
// down at exit still finds a live mutex.
OpenPorts& Open() {
    static auto* open = new OpenPorts;
    return *open;
}

// The console list is built afresh on each call, so a change in sysfs counts from the next open.
bool IsConsole(dev_t device) {
    const auto consoles = ConsoleDevices(SysfsRoot());
    return std::find(consoles.begin(), consoles.end(), device) != consoles.end();
}

HANDLE FailOpen(DWORD error, int fd = -1, int systemError = 0) {
    if (fd >= 0)
        ::close(fd);
    // SetLastError also zeroes the system error, so the system error has to be stored after it.
    // The caller read errno into an argument beforehand, so the close above cannot disturb it.
    SetLastError(error);
    SetLastSystemError(systemError);
    return INVALID_HANDLE_VALUE;
}

// The system's error kept beside the portable one, for the reason shown to the operator.
HANDLE FailOpenWithErrno(int error, int fd = -1) {
    return FailOpen(ErrorFromErrno(error), fd, error);
}

DWORD FileTypeOf(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// Takes over fd: the early failures hand it to FailOpen for closing, and once the Port exists the
// descriptor is the port's, so FailOpen is given none.
HANDLE OpenPort(int fd, dev_t device) {
    {
        // This scope ends the lock before flock is tried, because ReleasePortDevice below takes
        // the same non-recursive mutex and would deadlock under it. No system error is passed with
        // the sharing violation, which is how DescribeOpenFailure tells "already open in this
        // program" from "held by another program".
        auto& open = Open();
        std::lock_guard lock(open.mutex);
        if (!open.devices.insert(device).second)
            return FailOpen(ERROR_SHARING_VIOLATION, fd);
    }
    // flock keeps out every other open file description, in this process or another;
    // TIOCEXCL also stops opens by processes that do not take the lock. A refused open
    // closes only its own descriptor: the device's exclusive mark is the holder's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before other calls can change it. No Port exists yet to give the device
        // back, so the entry is erased here; otherwise later opens in this process would keep
        // failing.
        const int error = errno;
        ReleasePortDevice(device);
        return FailOpenWithErrno(error, fd);
    }
    auto port = std::make_shared<Port>(fd, device);
    ::ioctl(fd, TIOCEXCL);
    if (const DWORD error = port->Initialize(); error != ERROR_SUCCESS) {
        port->Close();
        return FailOpen(error);
    }
    return InsertHandle(std::move(port));
}

// A port on a serial server: nothing on this machine is opened, and the name is only
// ever connected to as typed.
HANDLE OpenRemotePort(const std::string& name) {
    const auto remote = ParseRemoteName(name);
    if (!remote)
        return FailOpen(ERROR_BAD_NETPATH);
    // Connect reports its reason through error. The port is built from the line alone, with no
    // device number, so it takes no entry in the set of open ports.
    DWORD error = ERROR_SUCCESS;
    auto line = RemoteLine::Connect(*remote, &error);
    if (!line)
        return FailOpen(error);
    auto port = std::make_shared<Port>(std::move(line));
    if (const DWORD initError = port->Initialize(); initError != ERROR_SUCCESS) {
        port->Close();
        return FailOpen(initError);
    }
    return InsertHandle(std::move(port));
}

} // namespace

// Makes the device free to open again in this process. Erasing a number that is not in the set
// does nothing. The caller must not hold the set's mutex.
void ReleasePortDevice(dev_t device) {
    auto& open = Open();
    std::lock_guard lock(open.mutex);
    open.devices.erase(device);
}

// Maps a Windows-style or bare name to a path: "COM1" gives /dev/ttyS0, "\\.\COM10" gives
// /dev/ttyS9, "ttyUSB0" gives /dev/ttyUSB0, and a name that still holds a slash is returned as it
// is.
std::string DevicePath(const std::string& name) {
    std::string bare = name;
    if (bare.rfind("\\\\.\\", 0) == 0)
        bare = bare.substr(4);
    // The size test comes first so that the three indexed characters exist and at least one digit
    // follows. The limit of 12 characters leaves at most nine digits, up to 999999999, so stoul
    // can neither throw nor overflow. COM0 has no port below it and falls through to /dev/COM0.
    if (bare.size() > 3 && std::toupper(static_cast<unsigned char>(bare[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(bare[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(bare[2])) == 'M' &&
        std::all_of(bare.begin() + 3, bare.end(),
                    [](unsigned char c) { return std::isdigit(c); }) &&
        bare.size() <= 12) {
        const unsigned long number = std::stoul(bare.substr(3));
        if (number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (bare.find('/') == std::string::npos)
        return "/dev/" + bare;
    return bare;
}

FileObject::~FileObject() {
    Close();
}

// Can be called repeatedly, since fd becomes -1 after the first time. FileTransfer holds the same
// mutex for a whole transfer, so the descriptor is not closed under a running read or write; a
// transfer that starts later sees -1 and fails with ERROR_INVALID_HANDLE.
void FileObject::Close() {
    std::lock_guard lock(mutex);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace posix

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    using namespace posix;
    if (!fileName || !*fileName)
        return FailOpen(ERROR_PATH_NOT_FOUND);
    // The seam's one say in opening: with no stand-in installed every name goes to the system.
    if (const HANDLE standIn = seam::StandInFor(fileName))
        return standIn;
    if (IsRemoteName(fileName))
        return OpenRemotePort(fileName);

    // O_NOCTTY keeps an opened terminal from becoming the process's controlling one, and
    // O_NONBLOCK keeps open from waiting for carrier on a serial line.
    int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    const bool reading = desiredAccess & GENERIC_READ;
    const bool writing = desiredAccess & GENERIC_WRITE;
    // With neither access bit set the file is opened for reading, as O_RDONLY is the last choice.
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (creationDisposition) {
    case OPEN_EXISTING:
        break;
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        return FailOpen(ERROR_INVALID_PARAMETER);
    }

    const std::string path = DevicePath(fileName);
    // The machine's console is refused before anything opens it: opening some devices
    // already acts on them.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) && IsConsole(st.st_rdev))
            return FailOpen(ERROR_ACCESS_DENIED);
        // Opening some devices acts on them (a watchdog starts counting, a FIFO's reader
        // wakes): of everything but plain files, only a terminal line is opened.
        if (!S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && IsTerminalDevice(st.st_rdev)))
            return FailOpen(ERROR_BAD_DEVICE);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        // A missing path is let through only when the disposition may create it; any other stat
        // failure ends here with the system's error.
        return FailOpenWithErrno(errno);
    }

    // A signal may interrupt open before it has done anything, so EINTR just tries again.
    int fd;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FailOpenWithErrno(errno);
    // From here the checks use the descriptor, not the name, so they describe what was really
    // opened even if the path has changed since stat.
    if (::fstat(fd, &st) != 0)
        return FailOpenWithErrno(errno, fd);
    if (S_ISCHR(st.st_mode) && IsConsole(st.st_rdev)) // the name was swapped under us
        return FailOpen(ERROR_ACCESS_DENIED, fd);
    if (S_ISCHR(st.st_mode) && ::isatty(fd))
        return OpenPort(fd, st.st_rdev);
    // A share mode of zero asks for sole use, taken here as an flock. It keeps out only those who
    // also ask for the lock: an open with another share mode takes none and succeeds.
    if (S_ISREG(st.st_mode) && shareMode == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return FailOpenWithErrno(errno, fd);
    // Non-blocking mode was wanted only for the open itself, so plain files go back to blocking.
    if (S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return InsertHandle(std::make_shared<FileObject>(fd, FileTypeOf(st)));
}

// FILE_TYPE_UNKNOWN can be a true answer as well as a failure, so the last error is cleared on
// success to let the caller tell them apart.
DWORD GetFileType(HANDLE file) {
    const auto object = posix::LookupHandle(file);
    DWORD type = FILE_TYPE_UNKNOWN;
    if (!object || !object->FileType(&type)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    return type;
}

namespace {

// Hands a comm call to the handle's object.
template <class Call>
BOOL CommCall(HANDLE handle, Call call) {
    const auto object = posix::LookupHandle(handle);
    return object ? call(*object) : posix::Fail(ERROR_INVALID_HANDLE);
}

} // namespace

BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    return CommCall(port, [&](posix::Object& p) { return p.SetupComm(inQueue, outQueue); });
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    return CommCall(port, [&](posix::Object& p) { return p.Purge(flags); });
}

BOOL GetCommState(HANDLE port, DCB* dcb) {
    return CommCall(port, [&](posix::Object& p) { return p.GetState(dcb); });
}

BOOL SetCommState(HANDLE port, DCB* dcb) {
    // SetState is given the dereferenced settings, so null has to be stopped here; the Get calls
    // pass their pointer on as it is.
    if (!dcb)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    return CommCall(port, [&](posix::Object& p) { return p.SetState(*dcb); });
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return CommCall(port, [&](posix::Object& p) { return p.GetTimeouts(timeouts); });
}

BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (!timeouts)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    return CommCall(port, [&](posix::Object& p) { return p.SetTimeouts(*timeouts); });
}

BOOL SetCommMask(HANDLE port, DWORD mask) {
    return CommCall(port, [&](posix::Object& p) { return p.SetMask(mask); });
}

BOOL GetCommMask(HANDLE port, DWORD* mask) {
    return CommCall(port, [&](posix::Object& p) { return p.GetMask(mask); });
}

BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) {
    return CommCall(port, [&](posix::Object& p) { return p.WaitEvent(eventMask, overlapped); });
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
    return CommCall(port, [&](posix::Object& p) { return p.ClearError(errors, stat); });
}

namespace {

// Plain files and other devices: synchronous, at the record's offset when one is given.
BOOL FileTransfer(posix::FileObject& file, bool reading, void* buffer, DWORD count, DWORD* done,
                  OVERLAPPED* overlapped) {
    using namespace posix;
    if (done)
        *done = 0;
    if (!buffer && count > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(file.mutex);
    if (file.fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    auto* bytes = static_cast<char*>(buffer);
    // The high half is widened to 64 bits before the shift, or its bits would be lost: OffsetHigh
    // 1 with Offset 16 gives 4294967312.
    const off_t offset =
        overlapped
            ? static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset)
            : 0;
    // pread and pwrite need a seekable file, so the record's offset is used for disk files only.
    // Without a record the transfer runs from the file's own position and moves it.
    const bool positioned = overlapped && file.type == FILE_TYPE_DISK;
    DWORD total = 0;
    DWORD error = ERROR_SUCCESS;
    // One system call may move less than asked, so the loop goes on from total. A count of zero
    // skips it and succeeds.
    while (total < count) {
        ssize_t n;
        if (reading)
            n = positioned ? ::pread(file.fd, bytes + total, count - total, offset + total)
                           : ::read(file.fd, bytes + total, count - total);
        else
            n = positioned ? ::pwrite(file.fd, bytes + total, count - total, offset + total)
                           : ::write(file.fd, bytes + total, count - total);
        if (n > 0) {
            total += static_cast<DWORD>(n);
        } else if (n == 0) {
            break; // end of file
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            // A read that already has data returns it rather than wait; otherwise poll sleeps
            // without a time limit until the descriptor is ready, and the call is tried again.
            if (reading && total > 0)
                break;
            pollfd p{file.fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, -1);
        } else {
            error = ErrorFromErrno(errno);
            break;
        }
        // If 100 bytes are asked for and 7 are there, the read returns 7. Writes do not stop here
        // and go on until the whole count is taken.
        if (reading && file.type != FILE_TYPE_DISK && total > 0)
            break; // a device or pipe gives what it has
    }
    if (done)
        *done = total;
    // The result is stored before the event is set, so a thread woken by it finds the final
    // values. The early returns above leave both record and event untouched.
    if (overlapped) {
        overlapped->Internal = error;
        overlapped->InternalHigh = total;
        if (const auto event = Lookup<Event>(overlapped->hEvent))
            event->Set();
    }
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

} // namespace

namespace posix {

BOOL FileObject::Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    return FileTransfer(*this, true, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL FileObject::Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                       OVERLAPPED* overlapped) {
    // The cast is sound because with reading false the buffer goes only to write or pwrite, which
    // do not change it.
    return FileTransfer(*this, false, const_cast<void*>(buffer), bytesToWrite, bytesWritten,
                        overlapped);
}

// There is nothing to wait for: FileTransfer finished before Read or Write returned, so this only
// reads back the record. The byte count is given even when the transfer failed part way.
BOOL FileObject::OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL /*wait*/) {
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    if (bytesTransferred)
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : Fail(static_cast<DWORD>(overlapped->Internal));
}

} // namespace posix

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped) {
    const auto object = posix::LookupHandle(file);
    return object ? object->Read(buffer, bytesToRead, bytesRead, overlapped)
                  : posix::Fail(ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    const auto object = posix::LookupHandle(file);
    return object ? object->Write(buffer, bytesToWrite, bytesWritten, overlapped)
                  : posix::Fail(ERROR_INVALID_HANDLE);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
    const auto object = posix::LookupHandle(file);
    return object ? object->OverlappedResult(overlapped, bytesTransferred, wait)
                  : posix::Fail(ERROR_INVALID_HANDLE);
}

} // namespace platform
