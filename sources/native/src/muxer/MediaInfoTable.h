// MediaInfoTable: a media file described as text. The file is opened with a FileParser, thirty
// properties of the chosen video stream, audio stream and container are formatted once into a
// table of strings, and lookups by key (0-29) answer from that table.
//
// Keys: 0 video stream index; 1 video codec name ("h263", "mpeg4", "h264"; "hevc" for HEVC and
// the other codecs the kit decodes, MJPEG and PNG; libavcodec's own name, e.g. "vp9", for a codec
// the kit cannot decode); 2 video start time (us); 3 video duration (us); 4 video frame count (as the container
// states it); 5 video bit rate; 6 width; 7 height; 8 coded width; 9 coded height; 10 pixel format
// name; 11 GOP size; 12 maximum B-frame (reorder) depth; 13 frames per second; 14 rotation;
// 15 audio stream index; 16 audio codec name ("pcm", "mp3", "aac"; no value for other codecs;
// "no_audio" without an audio stream); 17 audio start time (us); 18 audio duration (us);
// 19 audio frame count; 20 audio bit rate; 21 channels; 22 sample rate; 23 sample format name;
// 24 samples per frame; 25 the path opened; 26 container format name; 27 container start time
// (us); 28 container duration (us); 29 container bit rate. Bit rates are the low 32 bits. A value
// the file does not give leaves its key empty.
//
// The parser entry functions below are the table's interface for the public parser classes;
// the handle is the table's address.
//
// Threading: one caller thread per handle; no locking.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <mivora/native/parser.h>

#include "muxer/FileParser.h"

class MediaInfoTable {
public:
    static constexpr int kSlotCount = 30;

    MediaInfoTable();
    ~MediaInfoTable();

    /// Opens `path` and fills the table: 0, or the parser's code (0x40003022 when a file is
    /// already open, 0x40003023, 0x40003024), in which case the table is left as it was.
    int parse(const char* path);
    /// The value of `key`, or null when the key is out of range or has no value. Valid until
    /// close() or destruction.
    const char* getValue(int32_t key) const;
    /// Empties the table and closes the file. Harmless when nothing is open.
    void close();

    /// Keys 1 and 16 (video and audio codec names) as parse() would give them for an input
    /// already opened with its stream information read (so that one open can serve several
    /// readers); null stands for a file that could not be opened or read. A key without a value
    /// reads "unkown", as fileParserValueForKey answers it.
    struct CodecNames {
        std::string video, audio;
    };
    static CodecNames codecNames(const AVFormatContext* input);

private:
    void set(int key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void fillVideo();
    void fillAudio();
    void fillContainer();

    char scratch[1024];                  ///< formats one value
    AVFormatContext* formatContext = nullptr;  ///< borrowed from the parser
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    std::array<std::optional<std::string>, kSlotCount> slots;
    int slotCount = 0;
    Wk::muxer::FileParser parser;
    std::optional<std::string> path;     ///< the file opened; empty when nothing is open
};

// The parser entry functions (fileParserCreate ... fileParserDestroy) are declared in the public
// <mivora/native/parser.h>; the handle is the table's address.
