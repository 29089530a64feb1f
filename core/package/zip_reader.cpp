#include "core/package/zip_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "core/package/inflater.h"
#include "core/util/ascii.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

constexpr std::size_t kMaxNameLength = 1024;
// Read granularity: large enough to amortise the calls, small enough to stay in cache.
constexpr uint64_t kReadChunk = 1u << 18;
// Compressed data is read in smaller pieces: it inflates to several times its size.
constexpr std::size_t kInputChunk = 1u << 16;

char lookupFold(char c) {
    if (c == '\\') return '/';
    return asciiLower(c);
}

// How entry lookups compare names: ASCII case ignored, '/' and '\' equal.
bool lookupEquals(const std::string& stored, const std::string& wanted) {
    if (stored.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (lookupFold(stored[i]) != lookupFold(wanted[i])) return false;
    }
    return true;
}

std::string normalisedName(const std::string& stored) {
    std::string name = stored;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::size_t slashes = name.find_first_not_of('/');
    name.erase(0, slashes == std::string::npos ? name.size() : slashes);
    return name;
}

// The first bytes of an archive that minizip could not open, and its size: enough to tell why.
struct ArchiveHead {
    std::string bytes;  // at most 22, an end-of-central-directory record's fixed part
    uint64_t size = 0;
};
constexpr std::size_t kHeadSize = 22;

ArchiveHead headOf(const std::string& path) {
    ArchiveHead head;
    std::ifstream file(path, std::ios::binary);
    char bytes[kHeadSize];
    file.read(bytes, sizeof bytes);
    head.bytes.assign(bytes, static_cast<std::size_t>(file.gcount()));
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    head.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return head;
}

ArchiveHead headOf(const ArchiveSource& source) {
    ArchiveHead head;
    char bytes[kHeadSize];
    const ssize_t n = source.readAt(0, bytes, sizeof bytes);
    head.bytes.assign(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
    head.size = source.size();
    return head;
}

// True for a well-formed archive without entries: just the end-of-central-directory record
// (and its comment).
bool isEmptyArchive(const ArchiveHead& head) {
    if (head.bytes.size() < kHeadSize) return false;
    auto field16 = [&](int at) {
        return static_cast<unsigned>(static_cast<unsigned char>(head.bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(head.bytes[at + 1])) << 8;
    };
    if (head.bytes.compare(0, 4, "PK\x05\x06", 4) != 0) return false;
    if (field16(8) != 0 || field16(10) != 0) return false;
    return head.size == kHeadSize + field16(20);
}

// Encrypted (password-protected) OOXML workbooks and legacy .xls files are OLE2 compound
// documents, whose first eight bytes are D0 CF 11 E0 A1 B1 1A E1.
bool isCompoundDocument(const ArchiveHead& head) {
    static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0',
                                           '\xA1', '\xB1', '\x1A', '\xE1'};
    return head.bytes.size() >= sizeof kSignature &&
           std::equal(kSignature, kSignature + sizeof kSignature, head.bytes.begin());
}

// Why minizip could not open the archive `name`: throws, unless it is an archive without entries,
// which classic minizip cannot open since its end record sits at offset 0.
void explainOpenFailure(const ArchiveHead& head, const std::string& name) {
    if (isCompoundDocument(head))
        throw XlsxError("Failed to open ZIP file: " + name +
                        " (the file is an OLE2 compound document: a password-protected "
                        "workbook or a legacy .xls file)");
    if (!isEmptyArchive(head)) throw XlsxError("Failed to open ZIP file: " + name);
}

// One handle's reading of an archive source, through minizip's I/O functions: its own position,
// and for a file windows of the bytes around the last reads, so that minizip's many small reads
// of headers do not cost a system call each.
class SourceCursor {
public:
    explicit SourceCursor(const ArchiveSource& source) : source_(source) {}

    std::size_t read(char* into, std::size_t size) {
        const uint64_t total = source_.size();
        if (size == 0 || position_ >= total) return 0;
        if (source_.memory() != nullptr || size >= kWindowSize) return readThrough(into, size);
        // The archive's last bytes have a window of their own, read once: minizip looks for the
        // end records there by reading backwards a kilobyte at a time, and comes back to the
        // directory after each local header it reads elsewhere.
        const uint64_t tailStart = total > kWindowSize ? total - kWindowSize : 0;
        const bool inTail = position_ >= tailStart;
        Window& window = inTail ? tail_ : moving_;
        const bool holds = inTail ? window.loaded
                                  : window.loaded && position_ >= window.start &&
                                        position_ + size <= window.start + window.filled;
        if (!holds && !load(window, inTail ? tailStart : position_)) return fail();
        const auto at = static_cast<std::size_t>(position_ - window.start);
        const std::size_t n = std::min(size, window.filled - at);
        std::copy_n(window.bytes.data() + at, n, into);
        position_ += n;
        return n;
    }

    // minizip's seek (its offsets are never negative): 0 when done, -1 past any position.
    long seek(uint64_t offset, int origin) {
        uint64_t base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = position_;
        if (origin == ZLIB_FILEFUNC_SEEK_END) base = source_.size();
        if (offset > UINT64_MAX - base) return -1;
        position_ = base + offset;
        return 0;
    }

    uint64_t tell() const { return position_; }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kWindowSize = std::size_t{1} << 16;

    struct Window {
        std::vector<char> bytes;
        uint64_t start = 0;
        std::size_t filled = 0;
        bool loaded = false;
    };

    bool load(Window& window, uint64_t start) {
        if (window.bytes.empty()) window.bytes.resize(kWindowSize);
        const ssize_t n = source_.readAt(start, window.bytes.data(), window.bytes.size());
        window.loaded = n >= 0;
        if (!window.loaded) return false;
        window.start = start;
        window.filled = static_cast<std::size_t>(n);
        return true;
    }

    std::size_t readThrough(char* into, std::size_t size) {
        const ssize_t n = source_.readAt(position_, into, size);
        if (n < 0) return fail();
        position_ += static_cast<uint64_t>(n);
        return static_cast<std::size_t>(n);
    }

    std::size_t fail() {
        failed_ = true;
        return 0;
    }

    const ArchiveSource& source_;
    uint64_t position_ = 0;
    Window tail_;
    Window moving_;
    bool failed_ = false;
};

// minizip's I/O functions over an ArchiveSource (the opaque pointer); each opening of the archive
// gets a cursor of its own, which minizip closes with the archive.
voidpf openCursor(voidpf source, const void* /*name*/, int /*mode*/) {
    return new (std::nothrow) SourceCursor(*static_cast<const ArchiveSource*>(source));
}

uLong readCursor(voidpf /*source*/, voidpf cursor, void* into, uLong size) {
    return static_cast<SourceCursor*>(cursor)->read(static_cast<char*>(into), size);
}

uLong writeNothing(voidpf /*source*/, voidpf /*cursor*/, const void* /*data*/, uLong /*size*/) {
    return 0;
}

ZPOS64_T tellCursor(voidpf /*source*/, voidpf cursor) {
    return static_cast<SourceCursor*>(cursor)->tell();
}

long seekCursor(voidpf /*source*/, voidpf cursor, ZPOS64_T offset, int origin) {
    return static_cast<SourceCursor*>(cursor)->seek(offset, origin);
}

int closeCursor(voidpf /*source*/, voidpf cursor) {
    delete static_cast<SourceCursor*>(cursor);
    return 0;
}

int cursorError(voidpf /*source*/, voidpf cursor) {
    return static_cast<SourceCursor*>(cursor)->failed() ? 1 : 0;
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
    if (name.size() > kMaxNameLength) return false;
    if (name.find('\0') != std::string::npos) return false;
    if (!name.empty() && (name.find("..") != std::string::npos || name.front() == '/'))
        return false;
    return true;
}

ZipReader::ZipReader(ZipLimits limits) : limits_(limits) {}

ZipReader::~ZipReader() {
    close();
}

void ZipReader::open(const std::string& path) {
    close();
    // A status query that fails for another reason than absence throws filesystem_error.
    if (!std::filesystem::exists(std::filesystem::status(path)))
        throw XlsxError("ZIP file does not exist: " + path, ErrorKind::FILE_NOT_FOUND);

    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        explainOpenFailure(headOf(path), path);
        isOpen_ = true;
        return;
    }
    ownSource_ = std::make_unique<ArchiveSource>(ArchiveSource::fromDescriptor(fd.get(), 0, path));
    openThrough(*ownSource_);
}

void ZipReader::open(const ArchiveSource& source) {
    close();
    openThrough(source);
}

void ZipReader::openThrough(const ArchiveSource& source) {
    source_ = &source;
    zlib_filefunc64_def functions{
        openCursor, readCursor,  writeNothing, tellCursor,
        seekCursor, closeCursor, cursorError,  const_cast<ArchiveSource*>(&source)};
    archive_.reset(unzOpen2_64(source.name().c_str(), &functions));
    if (!archive_) {
        explainOpenFailure(headOf(source), source.name());
        isOpen_ = true;
        return;
    }
    readDirectory();
}

void ZipReader::readDirectory() {
    unzFile archive = archive_.get();

    uint64_t count = 0;
    uint64_t total = 0;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK;
         status = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (++count > limits_.max_entries)
            throw XlsxError("ZIP file contains too many entries", ErrorKind::LIMIT);
        if (info.uncompressed_size > limits_.max_total_uncompressed - total)
            throw XlsxError("ZIP file total uncompressed size exceeds limit", ErrorKind::LIMIT);
        total += info.uncompressed_size;

        StoredEntry entry;
        entry.name.assign(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(archive, &info, entry.name.data(), entry.name.size(), nullptr,
                                    0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(archive, &entry.position) != UNZ_OK)
            break;
        entry.compressedSize = info.compressed_size;
        entry.uncompressedSize = info.uncompressed_size;
        entry.encrypted = (info.flag & 1u) != 0;
        directory_.push_back(std::move(entry));
    }
    isOpen_ = true;
}

void ZipReader::close() {
    archive_.reset();
    source_ = nullptr;
    ownSource_.reset();
    isOpen_ = false;
    directory_.clear();
    entries_.clear();
    listed_ = false;
}

void ZipReader::requireOpen() const {
    if (!isOpen_) throw XlsxError("ZIP file is not open");
}

std::vector<ZipEntryInfo> ZipReader::listEntries() {
    requireOpen();
    if (listed_) return entries_;
    std::vector<ZipEntryInfo> entries;
    entries.reserve(directory_.size());
    for (const StoredEntry& stored : directory_) {
        if (stored.name.size() > kMaxNameLength) continue;
        std::string name = normalisedName(stored.name);
        if (name.empty() || !isSafeEntryName(name)) continue;
        if (stored.uncompressedSize > limits_.max_entry_size)
            throw XlsxError("ZIP entry exceeds size limit: " + name, ErrorKind::LIMIT);
        if (stored.encrypted) throw XlsxError("Encrypted ZIP entries are not supported: " + name);
        entries.push_back({std::move(name), stored.compressedSize, stored.uncompressedSize, false});
    }
    entries_ = std::move(entries);
    listed_ = true;
    return entries_;
}

bool ZipReader::hasEntry(const std::string& name) {
    requireOpen();
    listEntries();
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const ZipEntryInfo& entry) { return entry.name == name; });
}

const ZipReader::StoredEntry& ZipReader::findStored(const std::string& name) {
    requireOpen();
    if (!isSafeEntryName(name)) throw XlsxError("Suspicious path rejected: " + name);
    auto found = std::find_if(directory_.begin(), directory_.end(), [&](const StoredEntry& entry) {
        return lookupEquals(entry.name, name);
    });
    if (found == directory_.end()) throw XlsxError("ZIP entry not found: " + name);
    return *found;
}

uint64_t ZipReader::storedSize(const std::string& name) {
    return findStored(name).compressedSize;
}

ZipReader::OpenedEntry ZipReader::openEntry(const std::string& name, uint64_t sizeLimit) {
    const StoredEntry& stored = findStored(name);
    unzFile archive = archive_.get();
    unz_file_info64 info;
    if (unzGoToFilePos64(archive, &stored.position) != UNZ_OK ||
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw XlsxError("Failed to get ZIP entry info: " + name);
    if (info.uncompressed_size > sizeLimit)
        throw XlsxError("ZIP entry exceeds size limit: " + name, ErrorKind::LIMIT);
    if ((info.flag & 1u) != 0) throw XlsxError("Encrypted ZIP entries are not supported: " + name);
    // Raw mode: minizip hands over the entry's data as stored and we inflate it ourselves.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK)
        throw XlsxError("Failed to open ZIP entry: " + name);
    CurrentEntryGuard entry(archive);
    // Only stored and deflated entries are read; minizip itself lets bzip2 through in raw mode.
    if (method != 0 && method != Z_DEFLATED) throw XlsxError("Failed to open ZIP entry: " + name);
    entry.release();  // the read takes the entry over
    return {info.uncompressed_size, static_cast<uint32_t>(info.crc), method == Z_DEFLATED,
            unzGetCurrentFileZStreamPos64(archive), info.compressed_size};
}

std::string ZipReader::readEntry(const std::string& name) {
    std::string content;
    const OpenedEntry opened =
        openEntry(name, std::min(kMaxWholeEntrySize, limits_.max_entry_size));
    content.reserve(static_cast<std::size_t>(opened.declaredSize));
    readOpenEntry(name, opened,
                  [&](const char* data, std::size_t size) {
                      content.append(data, size);
                      return true;
                  },
                  {});
    return content;
}

uint64_t ZipReader::streamEntry(const std::string& name, const ChunkSink& sink,
                                const StoredReadObserver& observer) {
    const OpenedEntry opened = openEntry(name, limits_.max_entry_size);
    readOpenEntry(name, opened, sink, observer);
    return opened.declaredSize;
}

void ZipReader::readOpenEntry(const std::string& name, const OpenedEntry& opened,
                              const ChunkSink& sink, const StoredReadObserver& observer) {
    unzFile archive = archive_.get();
    CurrentEntryGuard entry(archive);
    auto fail = [&]() { return XlsxError("Failed to read ZIP entry: " + name); };

    // The entry's raw data, a chunk at a time; 0 at its end. It is read from the source where
    // minizip found it, not through minizip, which would copy it a byte at a time and take a
    // checksum of the compressed bytes that nobody checks.
    std::vector<char> input;
    uint64_t rawAt = opened.dataStart;
    uint64_t rawLeft = opened.storedSize;
    auto readRaw = [&](char* into, std::size_t size) {
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(size, rawLeft));
        if (wanted == 0) return std::size_t{0};
        const ssize_t n = source_->readAt(rawAt, into, wanted);
        // Data that the archive ends before is damaged.
        if (n != static_cast<ssize_t>(wanted)) throw fail();
        rawAt += wanted;
        rawLeft -= wanted;
        if (observer) observer(wanted);
        return wanted;
    };
    std::unique_ptr<Inflater> inflater;
    if (opened.deflated) {
        input.resize(kInputChunk);
        inflater = std::make_unique<Inflater>();
    }
    // Fills out[0, size) as far as the entry goes: fewer bytes only at its end.
    auto produce = [&](char* out, std::size_t size) -> std::size_t {
        if (!inflater) {
            std::size_t got = 0;
            while (got < size) {
                const std::size_t n = readRaw(out + got, size - got);
                if (n == 0) break;
                got += n;
            }
            return got;
        }
        std::size_t got = 0;
        while (got < size && !inflater->finished()) {
            const std::size_t before = inflater->inputLeft();
            const std::ptrdiff_t n = inflater->inflate(out + got, size - got);
            if (n == Inflater::kCorrupt) throw fail();
            got += static_cast<std::size_t>(n);
            // The inflater may hold input back and give output from it on later calls, so it
            // wants more only once a call makes no progress at all.
            if (n > 0 || inflater->inputLeft() != before) continue;
            // Input left but not taken: the stream is stuck, so damaged.
            if (before > 0) throw fail();
            const std::size_t read = readRaw(input.data(), input.size());
            // The raw data ends before the stream does: truncated.
            if (read == 0) throw fail();
            inflater->setInput(input.data(), read);
        }
        return got;
    };

    // The declared size bounds what is read. An entry that inflates to more or fewer bytes
    // than it declares, or whose checksum does not match, is damaged or hostile: it fails.
    const uint64_t declared = opened.declaredSize;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(declared, kReadChunk)) + 1);
    uint64_t produced = 0;
    uint32_t crc = 0;
    while (produced < declared) {
        const auto want =
            static_cast<std::size_t>(std::min<uint64_t>(declared - produced, buffer.size() - 1));
        const std::size_t n = produce(buffer.data(), want);
        if (n == 0) throw fail();
        crc = Inflater::crc32(crc, buffer.data(), n);
        produced += n;
        if (!sink(buffer.data(), n)) return;
    }
    // Past the declared size the entry must be at its end.
    if (produce(buffer.data(), 1) != 0) throw fail();
    if (crc != opened.crc) throw fail();
    if (entry.close() != UNZ_OK) throw fail();
}

}  // namespace quernix::core
