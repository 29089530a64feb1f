// Our XML scanner against libxml2, over raw bytes read as a worksheet part. Byte 0 picks the
// conversion's options; byte 1 the size of the pieces the readers get (bits 0-5, 0 for one
// piece) and whether shared strings and date styles are at hand (bit 7). The rest is the part.
// Three readers: the scanner reading the cell table by its shape, the scanner's general path
// alone, and libxml2. They must agree on the conversion (its text, or its errors) and on whether
// the part is well formed, malformed or undecodable; for a well-formed part every event must
// agree, text runs joined. Where libxml2 places a fault may differ, and is left out; the
// scanner's two paths must agree on everything, the events before a fault and its place
// included.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/api/conversion_settings.h"
#include "core/csv/sheet_converter.h"
#include "core/xml/namespace_filter.h"
#include "core/xml/xml_cell_handler.h"
#include "core/xml/xml_part_parser.h"
#include "fuzz/fuzz_common.h"

using namespace quernix;
using namespace quernix::core;

namespace {

quernix::fuzz::Lookups* lookups = nullptr;

// Every event as text: S (start), E (end) and T (text, runs joined). Cell events are written as
// the ordinary events they stand for.
class Trace : public XmlCellHandler {
public:
    void startElement(std::string_view name, std::string_view uri,
                      const XmlAttributes& attributes) override {
        text += "\nS{" + std::string(uri) + "}" + std::string(name);
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            text += " {" + std::string(attributes[i].namespaceUri) + "}" +
                    std::string(attributes[i].localName) + "=[" + std::string(attributes[i].value) +
                    "]";
        }
        inText_ = false;
    }
    void endElement(std::string_view name, std::string_view uri) override {
        text += "\nE{" + std::string(uri) + "}" + std::string(name);
        inText_ = false;
    }
    void characters(std::string_view data) override {
        if (!inText_) text += "\nT";
        text += data;
        inText_ = true;
    }
    bool opensCells(std::string_view name, std::string_view uri) override {
        return name == "sheetData" && NamespaceFilter::admits(XmlVocabulary::SPREADSHEET_ML, uri);
    }
    void startCell(CellElement element, std::string_view uri,
                   const XmlAttributes& attributes) override {
        startElement(cellElementName(element), uri, attributes);
    }
    void endCell(CellElement element, std::string_view uri) override {
        endElement(cellElementName(element), uri);
    }
    void cellValue(std::string_view uri, std::string_view data) override {
        startElement("v", uri, XmlAttributes(nullptr, 0));
        if (!data.empty()) characters(data);
        endElement("v", uri);
    }
    std::string text;

private:
    bool inText_ = false;
};

template <typename Feed>
void inPieces(const char* part, std::size_t size, std::size_t piece, Feed feed) {
    for (std::size_t at = 0; at < size; at += piece)
        if (!feed(part + at, std::min(piece, size - at))) break;
}

struct Read {
    XmlResult result;
    std::string trace;
    std::string position;
};

Read read(const char* part, std::size_t size, std::size_t piece, XmlPartParser::Route route) {
    Trace trace;
    XmlPartParser parser(trace, XmlFaults::STOP, route);
    inPieces(part, size, piece,
             [&](const char* data, std::size_t length) { return parser.feed(data, length); });
    const XmlResult result = parser.finish();
    return {result, std::move(trace.text), parser.faultPosition().suffix()};
}

// An error without the position of the fault at its end: the readers may tell it apart.
std::string withoutPosition(const std::string& error) {
    const std::size_t at = error.rfind(" (line ");
    if (at == std::string::npos || error.back() != ')') return error;
    for (std::size_t i = at + 7; i + 1 < error.size(); ++i) {
        const char c = error[i];
        if ((c < '0' || c > '9') && error.compare(i, 9, ", column ") != 0) return error;
        if (c == ',') i += 8;
    }
    return error.substr(0, at);
}

// A conversion's errors without their positions; its text as it is.
std::string withoutPositions(const std::string& converted) {
    if (converted.rfind("errors:", 0) != 0) return converted;
    std::string out = "errors:";
    std::size_t at = converted.find('\n');
    while (at != std::string::npos) {
        const std::size_t next = converted.find('\n', at + 1);
        out += "\n" + withoutPosition(converted.substr(
                          at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return out;
}

// The conversion's text, or its errors (with the fault's place unless `positions` is false).
std::string convert(const char* part, std::size_t size, std::size_t piece,
                    const CsvOptions& options, bool withLookups, XmlPartParser::Route route,
                    bool positions) {
    SheetConverter converter(detail::csvFormatOf(options),
                             withLookups ? &lookups->strings : nullptr,
                             withLookups ? &lookups->styles : nullptr, false, uint64_t{1} << 20);
    converter.setXmlRoute(route);
    const SheetCsv sheet =
        converter.convert([&](const ChunkSink& sink) { inPieces(part, size, piece, sink); });
    if (!sheet.errors.empty()) {
        std::string errors = "errors:";
        for (const std::string& error : sheet.errors)
            errors += "\n" + (positions ? error : withoutPosition(error));
        return errors;
    }
    return "text:\n" + sheet.text;
}

// Reports where two accounts part, with some of what came before.
[[noreturn]] void differ(const char* what, const char* first, const std::string& ours,
                         const char* second, const std::string& theirs) {
    std::size_t same = 0;
    while (same < ours.size() && same < theirs.size() && ours[same] == theirs[same]) ++same;
    const std::size_t from = same > 600 ? same - 600 : 0;
    std::fprintf(stderr, "the readers differ on the %s after %zu bytes\n%s:\n%s\n%s:\n%s\n", what,
                 same, first, ours.substr(from, 1200).c_str(), second,
                 theirs.substr(from, 1200).c_str());
    std::abort();
}

const char* nameOf(XmlResult result) {
    switch (result) {
        case XmlResult::WELL_FORMED:
            return "well formed";
        case XmlResult::MALFORMED:
            return "malformed";
        case XmlResult::UNDECODABLE:
            return "undecodable";
        case XmlResult::NO_PARSER:
            return "no parser";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lookups = new quernix::fuzz::Lookups();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const CsvOptions options = quernix::fuzz::optionsFrom(data[0]);
    const uint8_t control = data[1];
    const char* part = reinterpret_cast<const char*>(data + 2);
    const std::size_t partSize = size - 2;
    const std::size_t piece = (control & 0x3f) != 0 ? (control & 0x3f) : partSize + 1;

    using Route = XmlPartParser::Route;
    const Read fast = read(part, partSize, piece, Route::AUTO);
    const Read general = read(part, partSize, piece, Route::GENERAL);
    const Read theirs = read(part, partSize, piece, Route::LIBXML2);
    const auto account = [](const Read& read) {
        return read.trace + "\n" + nameOf(read.result) + read.position;
    };
    if (account(fast) != account(general))
        differ("events", "cell path", account(fast), "general path", account(general));
    if (general.result != theirs.result)
        differ("outcome", "scanner", general.trace + "\n" + nameOf(general.result), "libxml2",
               theirs.trace + "\n" + nameOf(theirs.result));
    if (general.result == XmlResult::WELL_FORMED && general.trace != theirs.trace)
        differ("events", "scanner", general.trace, "libxml2", theirs.trace);

    const bool withLookups = (control & 0x80) != 0;
    const std::string converted =
        convert(part, partSize, piece, options, withLookups, Route::AUTO, true);
    const std::string generally =
        convert(part, partSize, piece, options, withLookups, Route::GENERAL, true);
    if (converted != generally)
        differ("conversion", "cell path", converted, "general path", generally);
    const std::string expected =
        convert(part, partSize, piece, options, withLookups, Route::LIBXML2, false);
    if (withoutPositions(converted) != expected)
        differ("conversion", "scanner", converted, "libxml2", expected);
    return 0;
}
