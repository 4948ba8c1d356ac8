/*
 * Builds inputs that a plain file open would mishandle: a pipe, a listening address and a playlist
 * that leads to a second file, all but the address created on disk in the caller's directory.
 */
#include "support/HostileInputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/Process.h"

namespace mivora::test {

namespace fs = std::filesystem;

// mkfifo fails when the path already exists, so hostileMediaPaths can fill a given directory only
// once.
void makeFifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
}

std::vector<HostileInput> hostileMediaPaths(const fs::path& dir) {
    const fs::path fifo = dir / "fifo.mp4";
    makeFifo(fifo);

    const fs::path segment = dir / "segment.ts";
    // Half a second at 10 frames per second gives five frames, the length that EXTINF states
    // below.
    runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=0.5", "-c:v",
                "libx264", "-f", "mpegts", segment.string()});
    const fs::path playlist = dir / "playlist.mp4";
    // The segment is named relative to the playlist, so the two must stay in one directory. The
    // temporary stream closes the file when this statement ends.
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                               "#EXTINF:0.5,\nsegment.ts\n#EXT-X-ENDLIST\n";

    return {{"fifo", fifo.string()},
            {"listening url", "tcp://127.0.0.1:0?listen=1"},
            {"hls playlist", playlist.string()}};
}

}  // namespace mivora::test
