// The media-information table of a file (about thirty facts as text, by small integer keys):
// key 1 is the video codec ("h264", "mpeg4", "h263"; "hevc" for HEVC, MJPEG and PNG; a codec the
// kit cannot decode by its own name, e.g. "vp9"), key 16 the
// audio codec ("aac", "mp3", "pcm", "amr" for AMR of either band, "no_audio"); an unset key reads "unkown". A file that cannot
// be opened leaves the table empty: that is the only sign of the failure.
//
// Ownership: the object owns its native parser and frees it on destroy() or destruction
// (destroy() twice is harmless). Threading: one thread at a time per object.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>
#include <string>

class MIVORA_EXPORT MivoraParser {
public:
    /// A parser with nothing opened.
    static std::shared_ptr<MivoraParser> create();
    /// A parser that opened `path`.
    static std::shared_ptr<MivoraParser> createWithFile(const std::string& path);
    ~MivoraParser();
    MivoraParser(const MivoraParser&) = delete;
    MivoraParser& operator=(const MivoraParser&) = delete;

    /// Opens another file (closing the one before).
    void open(const std::string& path);
    std::string fmtWithKey(int32_t key) const;
    /// Closes the file and empties the table; the parser stays usable.
    void reset();
    /// Frees the native parser; afterwards every key reads "unkown".
    void destroy();
    int64_t handle() const { return handle_; }

private:
    MivoraParser();
    int64_t handle_ = 0;
};

class MIVORA_EXPORT MivoraNativeParser {
public:
    static std::shared_ptr<MivoraNativeParser> createWithPath(const std::string& path);
    /// Closes the file and frees the native parser.
    ~MivoraNativeParser();
    MivoraNativeParser(const MivoraNativeParser&) = delete;
    MivoraNativeParser& operator=(const MivoraNativeParser&) = delete;

    std::string getValueForKey(int32_t key) const;
    int64_t handle() const { return handle_; }

private:
    MivoraNativeParser();
    int64_t handle_ = 0;
};
