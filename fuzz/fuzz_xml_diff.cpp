// Our XML scanner against libxml2, over raw bytes read as a worksheet part. Byte 0 picks the
// conversion's options; byte 1 the size of the pieces both readers get (bits 0-5, 0 for one
// piece) and whether shared strings and date styles are at hand (bit 7). The rest is the part.
// The two readers must agree on the conversion (its text, or its errors) and on whether the part
// is well formed, malformed or undecodable; for a well-formed part every event must agree, text
// runs joined. Where each places a fault may differ, and is left out.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/api/conversion_settings.h"
#include "core/csv/sheet_converter.h"
#include "core/xml/xml_part_parser.h"
#include "fuzz/fuzz_common.h"

using namespace quernix;
using namespace quernix::core;

namespace {

quernix::fuzz::Lookups* lookups = nullptr;

// Every event as text: S (start), E (end) and T (text, runs joined).
class Trace : public XmlHandler {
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
};

Read read(const char* part, std::size_t size, std::size_t piece, XmlPartParser::Route route) {
    Trace trace;
    XmlPartParser parser(trace, XmlFaults::STOP, route);
    inPieces(part, size, piece,
             [&](const char* data, std::size_t length) { return parser.feed(data, length); });
    const XmlResult result = parser.finish();
    return {result, std::move(trace.text)};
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

std::string convert(const char* part, std::size_t size, std::size_t piece,
                    const CsvOptions& options, bool withLookups, XmlPartParser::Route route) {
    SheetConverter converter(detail::csvFormatOf(options),
                             withLookups ? &lookups->strings : nullptr,
                             withLookups ? &lookups->styles : nullptr, false, uint64_t{1} << 20);
    converter.setXmlRoute(route);
    const SheetCsv sheet =
        converter.convert([&](const ChunkSink& sink) { inPieces(part, size, piece, sink); });
    if (!sheet.errors.empty()) {
        std::string errors = "errors:";
        for (const std::string& error : sheet.errors) errors += "\n" + withoutPosition(error);
        return errors;
    }
    return "text:\n" + sheet.text;
}

// Reports where the two accounts part, with some of what came before.
[[noreturn]] void differ(const char* what, const std::string& ours, const std::string& theirs) {
    std::size_t same = 0;
    while (same < ours.size() && same < theirs.size() && ours[same] == theirs[same]) ++same;
    const std::size_t from = same > 600 ? same - 600 : 0;
    std::fprintf(stderr,
                 "the readers differ on the %s after %zu bytes\nscanner:\n%s\nlibxml2:\n%s\n", what,
                 same, ours.substr(from, 1200).c_str(), theirs.substr(from, 1200).c_str());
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

    const Read ours = read(part, partSize, piece, XmlPartParser::Route::AUTO);
    const Read theirs = read(part, partSize, piece, XmlPartParser::Route::LIBXML2);
    if (ours.result != theirs.result)
        differ("outcome", ours.trace + "\n" + nameOf(ours.result),
               theirs.trace + "\n" + nameOf(theirs.result));
    if (ours.result == XmlResult::WELL_FORMED && ours.trace != theirs.trace)
        differ("events", ours.trace, theirs.trace);

    const bool withLookups = (control & 0x80) != 0;
    const std::string converted =
        convert(part, partSize, piece, options, withLookups, XmlPartParser::Route::AUTO);
    const std::string expected =
        convert(part, partSize, piece, options, withLookups, XmlPartParser::Route::LIBXML2);
    if (converted != expected) differ("conversion", converted, expected);
    return 0;
}
