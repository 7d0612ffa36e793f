/*
 * Wraps one open file descriptor for reading and writing, either at explicit offsets or in
 * sequence. open() checks the path, retries when a signal interrupts the call, rejects directories
 * and, when asked, anything but a regular file, then gives the descriptor to a FileHandle that
 * closes it on destruction. Regular files are marked seekable and use pread/pwrite at the given
 * offset; other files use read/write and ignore the offset. readSome and writeSome make one capped
 * system call, and readAll and writeAll loop over them and turn failures into Error.
 */
#include "FileHandle.h"

#include "AccessSupport.h"
#include "FileStorage.h"

#include <dravik/Error.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

namespace dravik {

namespace {

// Linux moves at most about 2 GiB per call; asking for less keeps the counts in range.
constexpr uint64_t MAX_TRANSFER = 1ull << 30;
// The largest offset off_t can hold; readSome and writeSome clamp against it so the cast back to
// off_t stays in range.
constexpr auto MAX_OFFSET = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

const char* purposeOf(int flags)
{
    // O_ACCMODE isolates the access bits, so O_CREAT or O_TRUNC do not change the purpose named;
    // O_RDWR falls to the default.
    switch (flags & O_ACCMODE) {
    case O_RDONLY: return "reading";
    case O_WRONLY: return "writing";
    default: return "reading and writing";
    }
}

[[noreturn]] void throwOpenFailure(const std::string& path, int flags, const std::string& reason)
{
    throw Error(fmt::format("Cannot open file '{}' for {}: {}", path, purposeOf(flags), reason));
}

// Default resource id for a handle opened without a storage: the last path component only, so
// 'data/a.bin' gives 'a.bin'.
std::string fileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::shared_ptr<FileHandle> FileHandle::open(const std::string& path, int flags, bool requireRegular)
{
    return open(path, flags, requireRegular, nullptr, fileNameOf(path));
}

std::shared_ptr<FileHandle> FileHandle::open(const std::string& path, int flags, bool requireRegular,
                                             std::shared_ptr<DataStorage> storage, std::string resourceId)
{
    if (path.empty()) {
        throw InvalidArgument("Cannot open a file without a path");
    }
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of child processes; the mode 0666 matters only when
        // flags include O_CREAT, and the loop reopens when a signal interrupts the call.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwOpenFailure(path, flags, systemErrorText(errno));
    }
    struct stat info { };
    // fstat on the descriptor describes the very file that was opened; from here each failure
    // closes fd before throwing, because no FileHandle owns it yet.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throwOpenFailure(path, flags, systemErrorText(error));
    }
    // open(2) accepts a directory for reading; no access can use it.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throwOpenFailure(path, flags, systemErrorText(EISDIR));
    }
    // This result becomes the handle's seekable flag, so pipes, sockets and devices get sequential
    // read/write instead of pread/pwrite.
    const bool regular = S_ISREG(info.st_mode);
    if (requireRegular && !regular) {
        ::close(fd);
        throwOpenFailure(path, flags, "not a regular file, which positioned reads need");
    }
    return std::make_shared<FileHandle>(fd, path, flags, regular, std::move(storage), std::move(resourceId));
}

FileHandle::FileHandle(int fd, std::string path, int flags, bool seekable, std::shared_ptr<DataStorage> storage,
                       std::string resourceId)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_flags(flags)
    , m_seekable(seekable)
    , m_resourceId(std::move(resourceId))
    , m_storage(std::move(storage))
{
}

// The handle owns the descriptor, so it stays open until the last shared_ptr to the handle goes
// away.
FileHandle::~FileHandle()
{
    ::close(m_fd);
}

bool FileHandle::readable() const
{
    // The test works by exclusion, so O_RDWR counts as both readable and writable.
    return (m_flags & O_ACCMODE) != O_WRONLY;
}

bool FileHandle::writable() const
{
    return (m_flags & O_ACCMODE) != O_RDONLY;
}

uint64_t FileHandle::size() const
{
    struct stat info { };
    // Asked on each call, so the size includes writes already pushed to the file.
    if (::fstat(m_fd, &info) != 0) {
        throw Error(failureMessage("query the size of", errno));
    }
    return static_cast<uint64_t>(info.st_size);
}

int64_t FileHandle::readSome(uint64_t offset, uint64_t size, void* dst) const
{
    // One call moves at most MAX_TRANSFER bytes, so a 3 GiB request reads at most 1 GiB here;
    // callers must loop on short counts.
    uint64_t count = std::min(size, MAX_TRANSFER);
    if (m_seekable) {
        // The kernel refuses a range whose end passes the largest offset; nothing lies there.
        if (offset >= MAX_OFFSET) {
            return 0;
        }
        // Example: at offset MAX_OFFSET - 10, a request for 100 bytes reads at most 10.
        count = std::min(count, MAX_OFFSET - offset);
    }
    ssize_t got = 0;
    do {
        // The result is the bytes read, 0 at the end of the data, or -1 with errno set.
        got = m_seekable ? ::pread(m_fd, dst, count, static_cast<off_t>(offset)) : ::read(m_fd, dst, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t FileHandle::writeSome(uint64_t offset, uint64_t size, const void* src) const
{
    const uint64_t count = std::min(size, MAX_TRANSFER);
    // Testing offset > MAX_OFFSET first keeps MAX_OFFSET - offset from wrapping; a write that
    // would pass the limit fails whole with EFBIG instead of being shortened.
    if (m_seekable && (offset > MAX_OFFSET || count > MAX_OFFSET - offset)) {
        errno = EFBIG;
        return -1;
    }
    ssize_t written = 0;
    do {
        written = m_seekable ? ::pwrite(m_fd, src, count, static_cast<off_t>(offset)) : ::write(m_fd, src, count);
    } while (written < 0 && errno == EINTR);
    return written;
}

uint64_t FileHandle::readAll(uint64_t offset, uint64_t size, void* dst) const
{
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    while (done < size) {
        // offset + done matters only for seekable files; readSome ignores the offset otherwise.
        const int64_t got = readSome(offset + done, size - done, out + done);
        if (got < 0) {
            throw Error(failureMessage("read", errno));
        }
        if (got == 0) {
            // End of data comes before size is reached, so the result can be short; callers
            // compare it with size to detect a short file.
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    return done;
}

uint64_t FileHandle::writeAll(uint64_t offset, uint64_t size, const void* src) const
{
    const auto* in = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    while (done < size) {
        const int64_t written = writeSome(offset + done, size - done, in + done);
        // A write that moves zero bytes would loop forever, so it is reported as EIO.
        if (written <= 0) {
            throw Error(failureMessage("write", written < 0 ? errno : EIO));
        }
        done += static_cast<uint64_t>(written);
    }
    return done;
}

std::string FileHandle::failureMessage(const char* action, int error) const
{
    return fmt::format("Cannot {} file '{}': {}", action, m_path, systemErrorText(error));
}

std::shared_ptr<DataStorage> FileHandle::storage() const
{
    // The mutex makes the storage be created once even when several threads ask at once; it is
    // rooted at the directory holding the file, or '.' for a bare name such as 'a.bin'.
    std::lock_guard lock(m_storageMutex);
    if (!m_storage) {
        const std::filesystem::path parent = std::filesystem::path(m_path).parent_path();
        m_storage = std::make_shared<FileStorage>(parent.empty() ? std::string(".") : parent.string());
    }
    return m_storage;
}

} // namespace dravik
