#include "platform/Files.h"

#include "platform/win32/Internal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace platform {
namespace {

class THandle {
public:
    explicit THandle(::HANDLE handle) : handle_(handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    ::HANDLE Get() const { return handle_; }
    // Closing can be the first to report a failed write (network drives).
    DWORD Close() {
        if (!Valid()) {
            return ERROR_SUCCESS;
        }
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed ? ERROR_SUCCESS : ::GetLastError();
    }

private:
    ::HANDLE handle_;
};

// The system takes names as UTF-16; our names are UTF-8 byte strings.
bool WideName(const std::string& name, std::wstring& wide) {
    wide.clear();
    if (name.find('\0') != std::string::npos ||
        name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    if (name.empty()) {
        return true;
    }
    const int size = static_cast<int>(name.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(),
                                 length) == length;
}

bool HasAttribute(const std::wstring& name, DWORD attribute) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

// Opening a folder as a file is refused as access denied; the messages say which it is.
DWORD OpenFailure(const std::wstring& name, DWORD error) {
    if (error == ERROR_ACCESS_DENIED && HasAttribute(name, FILE_ATTRIBUTE_DIRECTORY)) {
        return ERROR_NAME_IS_FOLDER;
    }
    return error;
}

DWORD WriteAll(::HANDLE file, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        ::DWORD written = 0;
        if (!::WriteFile(file, data, wanted, &written, nullptr)) {
            return ::GetLastError();
        }
        if (written == 0) {
            return ERROR_DISK_FULL;
        }
        data += written;
        left -= written;
    }
    return ERROR_SUCCESS;
}

// Flushes and closes after error, the first failure of the three.
DWORD FlushAndClose(THandle& file, DWORD error) {
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(file.Get())) {
        error = ::GetLastError();
    }
    if (const DWORD closed = file.Close(); error == ERROR_SUCCESS) {
        error = closed;
    }
    return error;
}

DWORD WriteAndClose(THandle& file, const std::string& bytes) {
    return FlushAndClose(file, WriteAll(file.Get(), bytes));
}

// Beside the target, so that it can take the target's place in one step.
::HANDLE CreateTemporary(const std::wstring& target, std::wstring& temporaryName) {
    if (seam::Refused(seam::Refusal::NewTemporaryFile)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.find_last_of(L"\\/:");
    const std::size_t baseStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring folder = target.substr(0, baseStart);
    // Shortened so that a name near the length limit still leaves room for the suffix.
    const std::wstring base = target.substr(baseStart, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = folder + L"~" + base + L"." + std::to_wstring(::GetCurrentProcessId()) +
                        L"." + std::to_wstring(::GetTickCount64() + counter.fetch_add(1)) + L".tmp";
        const ::HANDLE file = ::CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// The safe replace. Gives ERROR_SUCCESS, the failure of writing the new content (the old
// file is then whole), or nothing where only writing in place can save the file: no
// temporary file can be made, or the system would not let it take the target's place.
std::optional<DWORD> ReplaceThroughTemporary(const std::wstring& target, bool exists,
                                             const std::string& bytes) {
    std::wstring temporaryName;
    THandle temporary(CreateTemporary(target, temporaryName));
    if (!temporary.Valid()) {
        return std::nullopt;
    }
    if (const DWORD error = WriteAndClose(temporary, bytes)) {
        ::DeleteFileW(temporaryName.c_str());
        return error;
    }
    // ReplaceFileW keeps the old file's attributes and security; a new file has none.
    if (exists ? ::ReplaceFileW(target.c_str(), temporaryName.c_str(), nullptr, 0, nullptr,
                                nullptr) != 0
               : ::MoveFileExW(temporaryName.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return ERROR_SUCCESS;
    }
    // A replace that failed after the old file went leaves the new one under its own name.
    if (exists && ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::MoveFileExW(temporaryName.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ERROR_SUCCESS;
    }
    ::DeleteFileW(temporaryName.c_str());
    return std::nullopt;
}

// Takes the room for the new content before a byte of the old changes: the file system
// reserves it where it can; where it cannot say (network drives, some file systems), the
// space free to this user, quotas counted, is checked instead.
DWORD ReserveRoom(const std::wstring& target, ::HANDLE file, std::uint64_t size) {
    ::LARGE_INTEGER current{};
    if (!::GetFileSizeEx(file, &current)) {
        return ::GetLastError();
    }
    const auto held = static_cast<std::uint64_t>(current.QuadPart);
    if (size <= held) {
        return ERROR_SUCCESS;
    }
    ::FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(file, ::FileAllocationInfo, &allocation, sizeof allocation)) {
        return ERROR_SUCCESS;
    }
    if (const DWORD error = ::GetLastError();
        error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        return ERROR_DISK_FULL;
    }
    const std::size_t slash = target.find_last_of(L"\\/:");
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    ::ULARGE_INTEGER freeToCaller{};
    // A drive that tells nothing is written all the same.
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &freeToCaller, nullptr, nullptr)) {
        return ERROR_SUCCESS;
    }
    return size - held > freeToCaller.QuadPart ? ERROR_DISK_FULL : ERROR_SUCCESS;
}

// The plain way: the file keeps its identity, links and security. Room for the new content
// is taken first, so that a disk that cannot hold it fails the save before a byte of the
// old content changes; a failure after that leaves the file part new, part old.
DWORD WriteInPlace(const std::wstring& target, const std::string& bytes) {
    THandle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return OpenFailure(target, ::GetLastError());
    }
    if (const DWORD reserved = ReserveRoom(target, file.Get(), bytes.size())) {
        return reserved;
    }
    // Written over the old content and cut at its end: emptying the file first would give
    // back the room just taken.
    DWORD error = WriteAll(file.Get(), bytes);
    if (error == ERROR_SUCCESS && !::SetEndOfFile(file.Get())) {
        error = ::GetLastError();
    }
    return FlushAndClose(file, error);
}

// Where the bytes of a symbolic link go: its final target, which stays a link's target.
std::wstring FinalName(::HANDLE file, const std::wstring& name) {
    std::wstring finalName(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, finalName.data(), static_cast<DWORD>(finalName.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return name;
        }
        if (length < finalName.size()) {
            finalName.resize(length);
            return finalName;
        }
        finalName.resize(length);
    }
    return name;
}

} // namespace

DWORD ReadFileBytes(const std::string& fileName, std::int64_t maxBytes, std::string& bytes) {
    bytes.clear();
    std::wstring name;
    if (!WideName(fileName, name)) {
        return ERROR_INVALID_NAME;
    }
    THandle file(::CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return OpenFailure(name, ::GetLastError());
    }
    // Never read a pipe or a device: it could wait for ever.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return ERROR_NOT_REGULAR_FILE;
    }
    const std::int64_t limit = maxBytes < 0 ? std::numeric_limits<std::int64_t>::max() : maxBytes;
    std::string content;
    char chunk[65536];
    while (static_cast<std::int64_t>(content.size()) < limit) {
        const auto wanted = static_cast<DWORD>(std::min<std::int64_t>(
            sizeof chunk, limit - static_cast<std::int64_t>(content.size())));
        ::DWORD got = 0;
        if (!::ReadFile(file.Get(), chunk, wanted, &got, nullptr)) {
            return ::GetLastError();
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, got);
    }
    bytes = std::move(content);
    return ERROR_SUCCESS;
}

DWORD ReplaceFileContents(const std::string& fileName, const std::string& bytes) {
    std::wstring name;
    if (!WideName(fileName, name)) {
        return ERROR_INVALID_NAME;
    }
    const bool isLink = HasAttribute(name, FILE_ATTRIBUTE_REPARSE_POINT);
    std::wstring target = name;
    bool exists = false;
    bool inPlace = false;
    {
        THandle existing(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
        if (existing.Valid()) {
            exists = true;
            if (::GetFileType(existing.Get()) != FILE_TYPE_DISK) {
                return ERROR_NOT_REGULAR_FILE;
            }
            BY_HANDLE_FILE_INFORMATION information{};
            if (!::GetFileInformationByHandle(existing.Get(), &information)) {
                return ::GetLastError();
            }
            if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return ERROR_NAME_IS_FOLDER;
            }
            // Refused as on Windows, also for an administrator.
            if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                return ERROR_ACCESS_DENIED;
            }
            if (isLink) {
                target = FinalName(existing.Get(), name);
            }
            // Replacing would part this name from the file's other names.
            inPlace = information.nNumberOfLinks > 1;
        } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
            return OpenFailure(name, error);
        } else {
            // A link to a file yet to be made: a new file would replace the link.
            inPlace = isLink;
        }
    }
    if (!inPlace) {
        if (const std::optional<DWORD> replaced = ReplaceThroughTemporary(target, exists, bytes)) {
            return *replaced;
        }
    }
    return WriteInPlace(target, bytes);
}

std::string SystemErrorText(DWORD error) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text =
        length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    ::LocalFree(buffer);
    // The run-time library shows the text without its line end or full stop.
    while (!text.empty() &&
           (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "Error " + std::to_string(error) : text;
}

} // namespace platform
