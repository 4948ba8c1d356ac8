// Joins recorded segments into one file, then dubs another file's sound over it, through the
// stitch, dub and parser entry functions; native errors and warnings reach the program through
// the error receiver and the log hook instead of standard output.
//
//   stitch_dub_demo output.mp4 music.mp4 segment.mp4 [segment.mp4 ...]
//
// Writes output.mp4.joined.mp4 (the segments one after another) and output.mp4 (the joined
// pictures with the music's sound from its start, looped to the end), then prints what each holds.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <mivora/native/dub.h>
#include <mivora/native/error_log.h>
#include <mivora/native/parser.h>
#include <mivora/native/stitch.h>

namespace {

// Native error codes as they are reported, from whichever thread reports them.
class PrintErrors : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string description) override {
        std::fprintf(stderr, "native error 0x%x %s\n", code, description.c_str());
    }
};

// Warnings and errors only, on standard error, without the kit's prefix.
void LogToStderr(const WkLogRecord* record, void*) {
    std::fprintf(stderr, "[%s:%d] %.*s", record->file, record->line, static_cast<int>(record->messageLength),
                 record->message);
}

void Describe(const std::string& path) {
    const int64_t parser = fileParserCreate();
    if (int rv = fileParserOpen(parser, path.c_str()); rv != 0) {
        std::printf("%s: cannot be read (0x%x)\n", path.c_str(), rv);
    } else {
        std::printf("%s: %s %sx%s, %.2f s; %s %s Hz, %.2f s\n", path.c_str(), fileParserValueForKey(parser, 1),
                    fileParserValueForKey(parser, 6), fileParserValueForKey(parser, 7),
                    std::atof(fileParserValueForKey(parser, 3)) / 1e6, fileParserValueForKey(parser, 16),
                    fileParserValueForKey(parser, 22), std::atof(fileParserValueForKey(parser, 18)) / 1e6);
    }
    fileParserDestroy(parser);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s output.mp4 music.mp4 segment.mp4 [segment.mp4 ...]\n", argv[0]);
        return 2;
    }
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::make_shared<PrintErrors>());
    wkLogSetLevel(kWkLogWarning);
    wkLogSetSink(LogToStderr, nullptr);

    const std::string output = argv[1];
    const std::string music = argv[2];
    const std::string joined = output + ".joined.mp4";
    std::vector<const char*> segments(argv + 3, argv + argc);

    if (int rv = videoStitch(segments.data(), static_cast<int32_t>(segments.size()), joined.c_str()); rv != 0) {
        std::fprintf(stderr, "videoStitch failed: %d\n", rv);
        return 1;
    }
    const int64_t dub = videoDubCreate();
    int rv = videoDubSetVideoPath(dub, joined.c_str());
    if (rv == 0) rv = videoDubSetDubPath(dub, music.c_str(), 0, 1000000, true);
    if (rv == 0) rv = videoDubStart(dub, output.c_str());
    videoDubDestroy(dub);
    if (rv != 0) {
        std::fprintf(stderr, "dubbing failed: %d\n", rv);
        return 1;
    }
    Describe(joined);
    Describe(output);
    wkLogSetSink(nullptr, nullptr);
    return 0;
}
