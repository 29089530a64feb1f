/*
 * Writes length-prefixed records to a temporary file under a fresh name and reads them back by
 * position. Appended bytes collect in a write buffer while end_ already counts them, so the
 * positions handed out are final. finishWriting() empties the buffer and tries to map the file;
 * after that end_ must stay put, as the destructor unmaps that many bytes. Reads copy from the
 * mapping, or use preadv where there is none, and both paths check the stored length against the
 * extent the caller gives.
 */
#include "core/sharedstrings/strings_temp_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "core/util/file_io.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kHeaderSize = 4;
constexpr int kMaxNameAttempts = 64;
constexpr const char* kCreateError = "Failed to create temporary file for shared strings storage";
constexpr const char* kWriteError = "Failed to write temporary file for shared strings storage";

uint32_t randomSalt() {
    try {
        std::random_device device;
        return device();
    } catch (...) {
        // No entropy source: the clock still makes the names hard to guess in advance.
        return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// Unsigned bytes keep a value above 127 from sign-extending into the higher ones. Bytes 2C 01 00
// 00 give 0x2C + 0x01 * 256 = 300.
std::size_t recordLength(const unsigned char* header) {
    return static_cast<std::size_t>(header[0]) | static_cast<std::size_t>(header[1]) << 8 |
           static_cast<std::size_t>(header[2]) << 16 | static_cast<std::size_t>(header[3]) << 24;
}

}  // namespace

uint64_t StringsTempFile::defaultNameNumber() {
    // The pid keeps processes apart and the counter keeps this process's files apart; the salt
    // (a bijection on the counter) makes a name hard to predict. Exclusive creation is what
    // finally guarantees that no two live files share a name.
    static const uint32_t salt = randomSalt();
    static std::atomic<uint32_t> counter{0};
    const uint32_t sequence = counter.fetch_add(1, std::memory_order_relaxed) ^ salt;
    // Pid in the high half, sequence in the low: pid 5 and sequence 2 give 5 * 2^32 + 2 =
    // 21474836482.
    return (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | sequence;
}

StringsTempFile::StringsTempFile(const NameNumbers& numbers) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::string path =
            (directory / ("plumtab_strings_" + std::to_string(numbers()) + ".tmp")).string();
        int fd;
        do {
            fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            buffer_.reserve(kBufferSize);
            return;
        }
        // Another number helps only when the name is taken; with any other error the loop ends and
        // the constructor throws.
        if (errno != EEXIST) break;
    }
    throw XlsxError(kCreateError);
}

StringsTempFile::~StringsTempFile() {
    if (mapping_ != nullptr) ::munmap(const_cast<char*>(mapping_), static_cast<std::size_t>(end_));
    ::close(fd_);
    ::unlink(path_.c_str());
}

void StringsTempFile::writeAll(const char* data, std::size_t size) {
    if (!writeFully(fd_, data, size)) throw XlsxError(kWriteError);
}

uint64_t StringsTempFile::append(const char* data, std::size_t size) {
    // The header holds 32 bits, so a longer text could not be read back.
    if (size > UINT32_MAX) throw XlsxError(kWriteError);
    const uint64_t position = end_;
    const uint32_t length = static_cast<uint32_t>(size);
    const char header[kHeaderSize] = {
        static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
        static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
    // Flushing first keeps the buffer near its reserved size: it can pass it by at most 3 bytes,
    // when the text alone is under kBufferSize but header and text together are not.
    if (buffer_.size() + sizeof header + size > kBufferSize) flush();
    buffer_.insert(buffer_.end(), header, header + sizeof header);
    if (size >= kBufferSize) {
        // A record larger than the buffer goes straight to the file.
        flush();
        writeAll(data, size);
    } else {
        buffer_.insert(buffer_.end(), data, data + size);
    }
    end_ += sizeof header + size;
    return position;
}

void StringsTempFile::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void StringsTempFile::finishWriting() {
    flush();
    // An empty file cannot be mapped, and on a 32-bit system a file may exceed the address range;
    // mapping_ then stays null and reads use preadv.
    if (end_ == 0 || end_ > SIZE_MAX) return;
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(end_), PROT_READ, MAP_SHARED, fd_, 0);
    if (mapped != MAP_FAILED) mapping_ = static_cast<const char*>(mapped);
}

bool StringsTempFile::appendRecord(uint64_t position, uint64_t next, std::string& out) const {
    // The smallest extent is a bare header, the record of an empty string; anything shorter is
    // refused before the subtraction below could wrap.
    if (next < position + kHeaderSize || next > end_) return false;
    const std::size_t length = static_cast<std::size_t>(next - position - kHeaderSize);
    if (mapping_ != nullptr) {
        const auto* header = reinterpret_cast<const unsigned char*>(mapping_ + position);
        if (recordLength(header) != length) return false;
        out.append(mapping_ + position + kHeaderSize, length);
        return true;
    }
    const std::size_t before = out.size();
    out.resize(before + length);
    char* text = &out[0] + before;
    // Header and text in one call; the known extent is checked against the stored length.
    unsigned char header[kHeaderSize] = {};
    iovec parts[2] = {{header, kHeaderSize}, {text, length}};
    ssize_t n;
    do {
        n = ::preadv(fd_, parts, length > 0 ? 2 : 1, static_cast<off_t>(position));
    } while (n < 0 && errno == EINTR);
    bool complete = n >= 0 && static_cast<std::size_t>(n) == kHeaderSize + length;
    if (!complete && n >= static_cast<ssize_t>(kHeaderSize)) {
        // A short read that got the whole header goes on where it stopped: with length 10 and n =
        // 9, `have` is 5 and the other 5 bytes come from position + 9.
        const std::size_t have = static_cast<std::size_t>(n) - kHeaderSize;
        const std::size_t rest = length - have;
        complete = preadFully(fd_, text + have, rest, position + kHeaderSize + have) ==
                   static_cast<ssize_t>(rest);
    }
    if (complete && recordLength(header) == length) return true;
    out.resize(before);
    return false;
}

}  // namespace quernix::core
