/*
 * Fills a folder with the sample videos, pictures and text file that picker tests browse.
 * buildPickerLibrary walks the table from pickerLibraryTimes, makes or finds a cached source for
 * each path and hands it to placeFile, which copies it and stamps its time. The table is the
 * single list of what gets placed, so a new row also needs a source branch in the builder.
 */
#include "support/PhotoLibraryFixture.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/MediaFixtures.h"

namespace fs = std::filesystem;

namespace mivora::test {

fs::path libraryVideo(double seconds, bool audio) {
    MediaRecipe r;
    r.seconds = seconds;
    r.width = 160;
    r.height = 120;
    r.fps = 10;
    r.audio = audio ? AudioCodec::AAC : AudioCodec::None;
    return makeMedia(r);
}

// Copies first and stamps afterwards, since writing the copy would itself change the time. Access
// and modification time get the same value.
void placeFile(const fs::path& src, const fs::path& dst, double mtime) {
    fs::create_directories(dst.parent_path());
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    timespec times[2];
    // Rounding down keeps the nanosecond part from going negative before 1970: -0.25 becomes
    // second -1 plus 750000000 ns.
    times[0].tv_sec = times[1].tv_sec = time_t(std::floor(mtime));
    // The modulo keeps the field below 1000000000, the limit utimensat accepts.
    times[0].tv_nsec = times[1].tv_nsec = long(std::lround((mtime - std::floor(mtime)) * 1e9) % 1000000000);
    if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) throw std::runtime_error("cannot set the time of " + dst.string());
}

const std::vector<std::pair<std::string, double>>& pickerLibraryTimes() {
    static const std::vector<std::pair<std::string, double>> times = {
        {"v12.mp4", kPickerTimeBase + 120}, {"v1.mp4", kPickerTimeBase + 110}, {"v3.mp4", kPickerTimeBase + 100},
        {"Recently Deleted/v4.mp4", kPickerTimeBase + 90}, {"trips/v5.mp4", kPickerTimeBase + 80},
        {"trips/p2.png", kPickerTimeBase + 70}, {"p1.png", kPickerTimeBase + 60}, {"anim.GIF", kPickerTimeBase + 50},
        {"notes.txt", kPickerTimeBase + 130},
    };
    return times;
}

void buildPickerLibrary(const fs::path& root) {
    ImageRecipe still;
    still.width = 64;
    still.height = 48;
    still.rgb = 0xCC3366;
    const fs::path notes = fixtureCacheDir() / "picker-notes.txt";
    if (!fs::exists(notes)) {
        // Written under a name holding the process id, then renamed, so that test processes
        // sharing the cache don't see a half-written file. The temporary stream closes at the end
        // of its statement, before the rename.
        const fs::path tmp = fixtureCacheDir() / ("picker-notes.txt." + std::to_string(::getpid()));
        std::ofstream(tmp) << "shopping list: milk, bread\n";
        fs::rename(tmp, notes);
    }
    for (const auto& [rel, mtime] : pickerLibraryTimes()) {
        fs::path src;
        if (rel == "v12.mp4") src = libraryVideo(12);
        else if (rel == "v1.mp4") src = libraryVideo(1);
        else if (rel == "v3.mp4") src = libraryVideo(3);
        else if (rel == "Recently Deleted/v4.mp4") src = libraryVideo(4);
        else if (rel == "trips/v5.mp4") src = libraryVideo(5);
        else if (rel == "trips/p2.png") src = makeStillPng(ImageRecipe{48, 64, 0x3366CC});
        else if (rel == "p1.png") src = makeStillPng(still);
        else if (rel == "anim.GIF") src = makeAnimatedGif(40, 30, 3);
        else if (rel == "notes.txt") src = notes;
        else throw std::logic_error("picker library: no source for " + rel);
        placeFile(src, root / rel, mtime);
    }
    // No table row lies in this folder, so placeFile would not create it.
    fs::create_directories(root / "empty");
}

}  // namespace mivora::test
