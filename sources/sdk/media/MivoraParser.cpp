/*
 * Two owners of a file-parser handle look up values of an opened file by integer key, answering a
 * placeholder text when there is no handle or no value. MivoraParser can be moved from one file to
 * another and closed early, while MivoraNativeParser opens one path when created and holds it
 * until destruction. A zero handle means no parser.
 */
#include <mivora/MivoraParser.h>

#include "muxer/MediaInfoTable.h"

namespace {
constexpr const char kUnset[] = "unkown";
}

MivoraParser::MivoraParser() : handle_(fileParserCreate()) {}

MivoraParser::~MivoraParser() { destroy(); }

std::shared_ptr<MivoraParser> MivoraParser::create() { return std::shared_ptr<MivoraParser>(new MivoraParser()); }

std::shared_ptr<MivoraParser> MivoraParser::createWithFile(const std::string& path) {
    auto parser = create();
    parser->open(path);
    return parser;
}

void MivoraParser::open(const std::string& path) {
    if (!handle_) return;
    // Closes what an earlier open() left, so one handle serves several files in turn.
    fileParserClose(handle_);
    fileParserOpen(handle_, path.c_str());
}

std::string MivoraParser::fmtWithKey(int32_t key) const {
    if (!handle_) return kUnset;
    const char* v = fileParserValueForKey(handle_, key);
    return v ? v : kUnset;
}

void MivoraParser::reset() {
    if (handle_) fileParserClose(handle_);
}

void MivoraParser::destroy() {
    if (!handle_) return;
    fileParserDestroy(handle_);
    // Zeroed because the destructor calls destroy() again, which would otherwise free the handle
    // twice.
    handle_ = 0;
}

MivoraNativeParser::MivoraNativeParser() : handle_(fileParserCreate()) {}

MivoraNativeParser::~MivoraNativeParser() {
    if (!handle_) return;
    fileParserClose(handle_);
    fileParserDestroy(handle_);
}

std::shared_ptr<MivoraNativeParser> MivoraNativeParser::createWithPath(const std::string& path) {
    std::shared_ptr<MivoraNativeParser> parser(new MivoraNativeParser());
    if (parser->handle_) fileParserOpen(parser->handle_, path.c_str());
    return parser;
}

std::string MivoraNativeParser::getValueForKey(int32_t key) const {
    if (!handle_) return kUnset;
    const char* v = fileParserValueForKey(handle_, key);
    return v ? v : kUnset;
}
