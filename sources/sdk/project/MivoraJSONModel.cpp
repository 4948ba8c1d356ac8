/*
 * Turns models into JSON and back by walking a table of named fields, each with a kind and a way
 * to reach its member. A model lists its fields in fieldTable(), and the same table drives
 * toDictionary and initWithDictionary, so a name or kind changed there affects both directions.
 * Whatever the table cannot express goes into customToDictionary and customInit, which run after
 * the fields. The string and file functions wrap these two walks.
 */
#include <mivora/MivoraJSONModel.h>

#include "sdk/project/ModelJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace json = mivora::json;

MivoraJSONModel::~MivoraJSONModel() = default;

const json::FieldTable& MivoraJSONModel::fieldTable() const {
    static const json::FieldTable& kNone = *new json::FieldTable();  // never destroyed, as every table
    return kNone;
}

void MivoraJSONModel::toDictionary(json::Out& out) const {
    for (const json::Field& f : fieldTable().fields) {
        void* at = f.at(*this);
        // The casts trust f.kind: a table entry whose kind differs from the member's real type
        // would read the wrong bytes.
        switch (f.kind) {
            case json::Kind::kInt32: out.integer(f.name, *static_cast<int32_t*>(at)); break;
            case json::Kind::kInt64: out.integer(f.name, *static_cast<int64_t*>(at)); break;
            case json::Kind::kFloat: out.number(f.name, double(*static_cast<float*>(at))); break;
            case json::Kind::kDouble: out.number(f.name, *static_cast<double*>(at)); break;
            case json::Kind::kBool: out.boolean(f.name, *static_cast<bool*>(at)); break;
            case json::Kind::kString: {
                const auto& s = *static_cast<std::optional<std::string>*>(at);
                // An unset string leaves its key out altogether, rather than writing null.
                if (s) out.stringOrNull(f.name, s);
                break;
            }
        }
    }
    customToDictionary(out);
}

void MivoraJSONModel::customToDictionary(json::Out&) const {}

void MivoraJSONModel::initWithDictionary(const json::In* dict) {
    if (dict) {
        for (const json::Field& f : fieldTable().fields) {
            const json::Value* v = dict->member(f.name);
            // A missing key keeps the member's present value, so defaults set beforehand survive.
            if (!v) continue;
            void* at = f.at(*this);
            if (f.kind == json::Kind::kString) {
                auto& s = *static_cast<std::optional<std::string>*>(at);
                if (v->IsString()) s.emplace(v->GetString(), v->GetStringLength());
                // An explicit null clears the string, while a value of some other type leaves it
                // as it was.
                if (v->IsNull()) s.reset();
                continue;
            }
            if (!v->IsNumber() && !v->IsBool()) continue;  // another type: left as it is
            switch (f.kind) {
                case json::Kind::kInt32:
                    *static_cast<int32_t*>(at) = json::toInt32(double(dict->integer(f.name)));
                    break;
                case json::Kind::kInt64: *static_cast<int64_t*>(at) = dict->integer(f.name); break;
                case json::Kind::kFloat: *static_cast<float*>(at) = json::toF32(dict->number(f.name)); break;
                case json::Kind::kDouble: *static_cast<double*>(at) = dict->number(f.name); break;
                case json::Kind::kBool: *static_cast<bool*>(at) = dict->boolean(f.name); break;
                case json::Kind::kString: break;
            }
        }
    }
    // Runs even when `dict` is null, so an override must check the pointer before using it.
    customInit(dict);
}

void MivoraJSONModel::customInit(const json::In*) {}

std::string MivoraJSONModel::toJSONString() const {
    json::Document doc(rapidjson::kObjectType);
    json::Out out{doc, doc.GetAllocator()};
    toDictionary(out);
    return json::serialize(doc);
}

bool MivoraJSONModel::jsonToFile(const std::string& path) const {
    const std::string text = toJSONString();
    // Empty text counts as a failure and returns before the write, so an existing file keeps its
    // content.
    if (text.empty()) return false;
    return json::writeFileAtomically(path, text) == 0;
}

bool MivoraJSONModel::initWithFile(const std::string& path) {
    json::Document doc;
    if (!json::readObjectFile(path, doc)) {
        // The fields stay as they are, but customInit still gets its call, with null.
        initWithDictionary(nullptr);
        return false;
    }
    const json::In in{doc};
    initWithDictionary(&in);
    return true;
}

// Gives the value as JSON text: it is put under a key of a temporary object, and only that member
// is written out, without the object around it.
std::string WKSDKObjectOrNull(const std::optional<std::string>& value) {
    json::Document doc(rapidjson::kObjectType);
    json::Out out{doc, doc.GetAllocator()};
    out.stringOrNull("v", value);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc["v"].Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
