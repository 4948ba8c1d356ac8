// Base of the project model: an object that converts itself to and from a JSON object by a table
// of its own fields.
//
// Threading: model objects are not thread-safe; use each from one thread at a time (the thread
// that drives the project store). Ownership: model objects are held by std::shared_ptr; a
// project holds its tracks, clips and effects by shared_ptr, so they live as long as any holder.
#pragma once

#include <mivora/MivoraExport.h>

#include <optional>
#include <string>

// The library's JSON plumbing (RapidJSON underneath). The dictionary hooks below take these
// types; they are defined only inside the library, so applications use the string and file
// forms (toJSONString, jsonToFile, the create...() functions of each class).
namespace mivora::json {
struct In;     ///< a JSON object being read (a dictionary)
struct Out;    ///< a JSON object being built, with its allocator
struct Field;  ///< one entry of a class's field table
struct FieldTable;
}  // namespace mivora::json

class MIVORA_EXPORT MivoraJSONModel {
public:
    virtual ~MivoraJSONModel();

    /// toDictionary serialised as pretty-printed JSON. Non-finite numbers are written as 0.
    std::string toJSONString() const;
    /// Writes toJSONString() to `path` atomically: to a unique temporary file in the same
    /// directory, synced, then renamed over `path`. On any failure the old file stays as it was
    /// and false is returned; nothing is thrown or reported.
    bool jsonToFile(const std::string& path) const;

    // Dictionary conversion (library-internal types; see above).
    /// The generic writer: this class's own fields in declaration order (unset strings left
    /// out), then customToDictionary. Item classes replace it outright.
    virtual void toDictionary(mivora::json::Out& out) const;
    /// Assigns every key of `dict` that names a field of this class, converting numbers to the
    /// field's type and ignoring values of another type; then customInit. `dict` is null for a
    /// missing, empty or unparsable document.
    virtual void initWithDictionary(const mivora::json::In* dict);

protected:
    MivoraJSONModel() = default;
    MivoraJSONModel(const MivoraJSONModel&) = default;
    MivoraJSONModel& operator=(const MivoraJSONModel&) = default;

    virtual void customInit(const mivora::json::In* dict);
    virtual void customToDictionary(mivora::json::Out& out) const;
    /// This class's own fields (not those of its bases); empty in the base.
    virtual const mivora::json::FieldTable& fieldTable() const;

    /// Reads and parses the file at `path` and hands the object (or null) to initWithDictionary.
    /// Returns whether the file held a JSON object.
    bool initWithFile(const std::string& path);
};

/// The JSON form of an optional string: the quoted, escaped text, or `null` when unset.
MIVORA_EXPORT std::string WKSDKObjectOrNull(const std::optional<std::string>& value);
