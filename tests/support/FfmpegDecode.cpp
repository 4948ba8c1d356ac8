/*
 * Runs the ffmpeg program once per call and turns what it prints into values a test can compare:
 * raw picture bytes, digest strings, samples or error text. Three of the functions go through
 * runChecked and read standard output; the error check goes through runProcess, so a failed run
 * becomes its return value. No state is kept between calls.
 */
#include "support/FfmpegDecode.h"

#include <cstring>

#include "support/Process.h"

namespace mivora::test {

std::string ffmpegPicture(const std::filesystem::path& path, int index, const std::string& pixFmt,
                          const std::string& filter, bool autorotate) {
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error"};
    if (!autorotate) a.push_back("-noautorotate");
    // The backslash keeps the comma inside eq() from ending the filter in ffmpeg's graph syntax.
    // Selection comes first, so the index counts decoded pictures and not what `filter` puts out.
    std::string chain = "select=eq(n\\," + std::to_string(index) + ")";
    if (!filter.empty()) chain += "," + filter;
    a.insert(a.end(), {"-i", path.string(), "-map", "0:v:0", "-vf", chain, "-fps_mode", "passthrough",
                       "-frames:v", "1", "-pix_fmt", pixFmt, "-f", "rawvideo", "-"});
    return runChecked(a).out;
}

std::vector<std::string> ffmpegPictureDigests(const std::filesystem::path& path) {
    const ProcessResult r = runChecked({"ffmpeg", "-nostdin", "-v", "error", "-noautorotate", "-i", path.string(),
                                        "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    // Lines "stream, dts, pts, duration, size, md5"; '#' lines are the header.
    std::vector<std::string> digests;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        // The digest is the last field, taken without its padding: "0, 0, 0, 1, 96, ab12" gives
        // "ab12".
        if (comma != std::string::npos) digests.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return digests;
}

std::vector<std::int16_t> ffmpegSoundMono16(const std::filesystem::path& path, int rate) {
    const ProcessResult r = runChecked({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map",
                                        "0:a:0", "-ac", "1", "-ar", std::to_string(rate), "-f", "s16le",
                                        "-c:a", "pcm_s16le", "-"});
    // The division drops an odd last byte. The bytes are copied unswapped, so s16le needs a
    // little-endian host.
    std::vector<std::int16_t> samples(r.out.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(std::int16_t));
    return samples;
}

std::string ffmpegDecodeErrors(const std::filesystem::path& path) {
    // ffmpeg can log decode errors and still exit with 0, so standard error is returned after a
    // successful run too.
    const ProcessResult r = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    if (!r.ok()) return "exit " + std::to_string(r.exitCode) + ": " + r.err;
    return r.err;
}

}  // namespace mivora::test
