#pragma once

// Owning wrappers for every C handle the core uses; nothing else calls a C release function.

#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace quernix::core {

struct XmlTextReaderDeleter {
    void operator()(xmlTextReader* reader) const noexcept { xmlFreeTextReader(reader); }
};
using XmlTextReaderHandle = std::unique_ptr<xmlTextReader, XmlTextReaderDeleter>;

// A push parser's context, with the document it may have started (a SAX parse builds none,
// but libxml2 can leave one behind after a fault).
struct XmlParserContextDeleter {
    void operator()(xmlParserCtxt* context) const noexcept {
        if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
        xmlFreeParserCtxt(context);
    }
};
using XmlParserContextHandle = std::unique_ptr<xmlParserCtxt, XmlParserContextDeleter>;

struct XmlCharDeleter {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlCharDeleter>;

struct IconvDeleter {
    void operator()(void* converter) const noexcept {
        iconv_close(static_cast<iconv_t>(converter));
    }
};
using IconvHandle = std::unique_ptr<void, IconvDeleter>;

// A converter from `fromEncoding` to UTF-8; null when iconv knows no such encoding.
inline IconvHandle openIconvToUtf8(const char* fromEncoding) {
    iconv_t converter = iconv_open("UTF-8", fromEncoding);
    // iconv_open's failure value is the pointer (iconv_t)-1.
    if (reinterpret_cast<std::intptr_t>(converter) == -1) return IconvHandle();
    return IconvHandle(converter);
}

struct UnzFileDeleter {
    void operator()(void* archive) const noexcept { unzClose(archive); }
};
using UnzFileHandle = std::unique_ptr<void, UnzFileDeleter>;

// An open file descriptor, closed when its owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct ZStreamDeleter {
    void operator()(z_stream* stream) const noexcept {
        inflateEnd(stream);
        delete stream;
    }
};
using ZStreamHandle = std::unique_ptr<z_stream, ZStreamDeleter>;

// A zlib stream inflating raw deflate data (no zlib header or checksum); null when zlib cannot
// set it up (out of memory).
inline ZStreamHandle openRawInflateStream() {
    auto stream = std::make_unique<z_stream>();
    if (inflateInit2(stream.get(), -MAX_WBITS) != Z_OK) return ZStreamHandle();
    return ZStreamHandle(stream.release());
}

// Closes the archive's current entry when the scope ends, unless the caller closed it itself.
class CurrentEntryGuard {
public:
    explicit CurrentEntryGuard(unzFile archive) : archive_(archive) {}
    CurrentEntryGuard(const CurrentEntryGuard&) = delete;
    CurrentEntryGuard& operator=(const CurrentEntryGuard&) = delete;
    ~CurrentEntryGuard() {
        if (archive_ != nullptr) unzCloseCurrentFile(archive_);
    }

    // Leaves the entry open, for a later guard to take over.
    void release() { archive_ = nullptr; }

    // Closes the entry now and returns minizip's status (UNZ_CRCERROR on a checksum mismatch).
    int close() {
        unzFile archive = archive_;
        archive_ = nullptr;
        return unzCloseCurrentFile(archive);
    }

private:
    unzFile archive_;
};

}  // namespace quernix::core
