#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/util/text_position.h"
#include "core/xml/xml_cell_handler.h"
#include "core/xml/xml_events.h"

namespace quernix::core {

class SaxPushParser;
class XmlScanner;

// Reads a worksheet or shared-strings part, piece by piece as it is decompressed, with our own
// scanner when the part is UTF-8 without a document type declaration (nearly every part) and
// with libxml2 otherwise. The choice is made in the prolog, before the first event: the prolog's
// bytes are kept until the root element starts, so that a part found to need libxml2 is handed
// to it whole.
class XmlPartParser {
public:
    // GENERAL reads a worksheet's cells through the scanner's general path and LIBXML2 sends
    // every part to libxml2, to compare the readers.
    enum class Route { AUTO, GENERAL, LIBXML2 };

    XmlPartParser(XmlHandler& handler, XmlFaults faults, Route route = Route::AUTO);
    // A handler of cell tables gets them directly from the scanner, unless `route` says not to.
    XmlPartParser(XmlCellHandler& handler, XmlFaults faults, Route route = Route::AUTO);
    ~XmlPartParser();
    XmlPartParser(const XmlPartParser&) = delete;
    XmlPartParser& operator=(const XmlPartParser&) = delete;

    // Reads the next piece; false once reading on is of no use (see XmlScanner::feed).
    bool feed(const char* data, std::size_t size);
    // Ends the part. An exception thrown by the handler is rethrown here.
    XmlResult finish();

    // Whether libxml2 stopped at an entity that refers to itself or expands past its limits.
    bool stoppedAtEntityLoop() const;
    // Where the fault that made the part malformed was found, when the reader can tell: see
    // XmlScanner::faultPosition and SaxPushParser::faultPosition.
    TextPosition faultPosition() const;
    // Whether our scanner read the part (as far as it was read).
    bool scanned() const { return scanner_ != nullptr; }

    // Where the markup being delivered starts in the part, during a handler's call; with
    // libxml2, the bytes fed so far.
    uint64_t tokenOffset() const;
    // The bytes of the part fed so far, counted from its first byte.
    uint64_t fed() const { return fed_; }
    // See XmlScanner::restsInCells; false unless our scanner reads the part.
    bool restsInCells() const;
    // See XmlScanner::restsInRoot; false unless our scanner reads the part.
    bool restsInRoot() const;
    // See XmlScanner::resumeAt; `offset` and `lines` count from the part's first byte. Only
    // where restsInCells or restsInRoot.
    void resumeAt(uint64_t offset, const LineCount& lines);

private:
    // Chooses the reader once the encoding is known; false while it is not.
    bool choose(bool complete);
    bool feedScanner(const char* data, std::size_t size, bool kept);
    bool fallBack();

    XmlHandler& handler_;
    XmlCellHandler* cells_ = nullptr;
    XmlFaults faults_;
    Route route_;
    std::unique_ptr<XmlScanner> scanner_;
    std::unique_ptr<SaxPushParser> sax_;
    std::string prolog_;          // the bytes so far, until the reader is settled
    std::size_t markLength_ = 0;  // the byte-order mark before the bytes the scanner reads
    uint64_t fed_ = 0;
};

}  // namespace quernix::core
