/*
 * Routes the pieces of a part to one of two readers and answers later queries from whichever was
 * chosen. Bytes collect in prolog_ until the encoding is decided, and go on collecting while the
 * scanner may still give the part up, since libxml2 must then start again from the first byte. At
 * that handover scanner_ is reset before sax_ is created, so the two never read side by side.
 */
#include "core/xml/xml_part_parser.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/xml/xml_encoding.h"
#include "core/xml/xml_sax.h"
#include "core/xml/xml_scanner.h"

namespace quernix::core {

XmlPartParser::XmlPartParser(XmlHandler& handler, XmlFaults faults, Route route)
    : handler_(handler), faults_(faults), route_(route) {}

XmlPartParser::XmlPartParser(XmlCellHandler& handler, XmlFaults faults, Route route)
    : handler_(handler),
      cells_(route == Route::AUTO ? &handler : nullptr),
      faults_(faults),
      route_(route) {}

// Defined here because the header only forward-declares XmlScanner and SaxPushParser, and
// unique_ptr needs the complete types to delete them.
XmlPartParser::~XmlPartParser() = default;

bool XmlPartParser::feed(const char* data, std::size_t size) {
    fed_ += size;
    if (sax_) return sax_->feed(data, size);
    if (scanner_) return feedScanner(data, size, false);
    prolog_.append(data, size);
    return choose(false);
}

bool XmlPartParser::choose(bool complete) {
    // Pieces of 3000 and 2000 bytes give heads of 3000 and then 4096 bytes; the second reaches the
    // limit, so a decision is forced.
    const std::string_view head = std::string_view(prolog_).substr(0, kEncodingHeadLimit);
    const std::optional<XmlEncoding> encoding =
        decideXmlEncoding(head, complete || head.size() >= kEncodingHeadLimit);
    if (!encoding) return true;  // more bytes to come
    // An undecodable part goes this way too: SaxPushParser decides the encoding again and reports
    // UNDECODABLE from its finish.
    if (route_ == Route::LIBXML2 || encoding->kind != XmlEncoding::Kind::UTF8) return fallBack();
    scanner_ = std::make_unique<XmlScanner>(handler_, faults_, cells_);
    markLength_ = encoding->markLength;
    return feedScanner(prolog_.data() + encoding->markLength, prolog_.size() - encoding->markLength,
                       true);
}

bool XmlPartParser::feedScanner(const char* data, std::size_t size, bool kept) {
    // When `kept` is true, `data` points into prolog_, so the scanner has to be done with it
    // before prolog_ is released below.
    const bool going = scanner_->feed(data, size);
    if (scanner_->needsFallback()) {
        if (!kept) prolog_.append(data, size);
        scanner_.reset();
        return fallBack();
    }
    if (scanner_->mayFallBack()) {
        if (!kept) prolog_.append(data, size);
    } else if (!prolog_.empty() || prolog_.capacity() != 0) {
        // Swapping with an empty string gives the memory back, which clear() would not.
        std::string().swap(prolog_);
    }
    return going;
}

// libxml2 reads the part from its first byte, the prolog kept so far included.
bool XmlPartParser::fallBack() {
    sax_ = std::make_unique<SaxPushParser>(handler_, faults_);
    const bool going = sax_->feed(prolog_.data(), prolog_.size());
    std::string().swap(prolog_);
    return going;
}

XmlResult XmlPartParser::finish() {
    // A short part may end with its encoding still undecided; this forces the choice, and the
    // chosen reader's finish reports any failure.
    if (!sax_ && !scanner_) choose(true);
    if (sax_) return sax_->finish();
    if (scanner_) return scanner_->finish();
    return XmlResult::NO_PARSER;
}

TextPosition XmlPartParser::faultPosition() const {
    if (sax_) return sax_->faultPosition();
    if (!scanner_) return TextPosition();
    // The scanner counts from after the byte-order mark.
    TextPosition position = scanner_->faultPosition();
    // Only the first line holds the mark: after a 3-byte mark, the scanner's column 5 is column 8
    // of the part.
    if (position.line == 1) position.column += markLength_;
    return position;
}

uint64_t XmlPartParser::tokenOffset() const {
    return scanner_ ? markLength_ + scanner_->tokenOffset() : fed_;
}

bool XmlPartParser::restsInCells() const {
    return scanner_ != nullptr && !sax_ && scanner_->restsInCells();
}

bool XmlPartParser::restsInRoot() const {
    return scanner_ != nullptr && !sax_ && scanner_->restsInRoot();
}

void XmlPartParser::resumeAt(uint64_t offset, const LineCount& lines) {
    fed_ = offset;
    // The scanner counts from after the byte-order mark.
    LineCount after = lines;
    // With a 3-byte mark, offset 1000 and line start 900 become 997 and 897. Before any line break
    // the start is passed on unchanged, as the mark lies ahead of the scanner's first line.
    if (after.breaks > 0) after.lineStart -= markLength_;
    scanner_->resumeAt(offset - markLength_, after);
}

bool XmlPartParser::stoppedAtEntityLoop() const {
    return sax_ != nullptr && sax_->stoppedAtEntityLoop();
}

}  // namespace quernix::core
