// Still pictures of a video at chosen times, compared with the pictures ffmpeg extracts: the frame
// shown at t (a seek back to the key frame and decoding forward), the display turn, the fit into
// the maximum size, failures and cancellation, and a handler that blocks on the main queue while
// its generator is dropped.
#include <array>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/asset/Asset.h"

#include "platform/asset/ImageGenerator.h"
#include "platform/dispatch/Dispatch.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace mivora::test;
using platform::asset::GeneratedImageReply;
using platform::asset::ImageGenerator;
using platform::asset::ImageGeneratorResult;

namespace {

// Rounds to whole milliseconds on a scale of 1000 a second, so at(1.42) is 1420/1000. Truncating
// could lose a millisecond where the product falls just below a whole number.
MivoraTime at(double seconds) { return MivoraTime::Make(static_cast<int64_t>(std::llround(seconds * 1000)), 1000); }

// Gathers replies on the generator's queue for a test thread to wait on. One lock guards both
// lists and each call appends to both, so index i in replies and in labels belongs to the same
// call.
struct Collected {
    std::mutex m;
    std::condition_variable cv;
    std::vector<GeneratedImageReply> replies;
    std::vector<std::string> labels;

    // The returned handler keeps a bare pointer to this object, so the object has to outlive the
    // last reply.
    ImageGenerator::Handler handler() {
        return [this](const GeneratedImageReply& r) {
            std::lock_guard lock(m);
            replies.push_back(r);
            // Read inside the call, because the label belongs to the queue running at that moment.
            labels.push_back(platform::dispatch::currentQueueLabel());
            cv.notify_all();
        };
    }
    // Returns a copy made under the lock. If fewer than n replies come within 60 seconds the test
    // is marked failed but goes on with what has arrived, so callers should check the size before
    // indexing.
    std::vector<GeneratedImageReply> waitFor(size_t n) {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return replies.size() >= n; }));
        return replies;
    }
};

// Blocks until there is a reply for each time, which also keeps the local collector alive while
// the handler still points to it.
std::vector<GeneratedImageReply> generate(ImageGenerator& g, const std::vector<MivoraTime>& times) {
    Collected c;
    g.generateImagesAsynchronously(times, c.handler());
    return c.waitFor(times.size());
}

// Red, green and blue of an ARGB32 word.
std::array<int, 3> rgb(uint32_t px) { return {int(px >> 16 & 0xFF), int(px >> 8 & 0xFF), int(px & 0xFF)}; }

// Mean absolute difference per channel between a generated picture and ffmpeg's rgb24 bytes.
double meanDifference(const platform::asset::GeneratedImage& img, const std::string& ref) {
    EXPECT_EQ(ref.size(), size_t(img.width) * img.height * 3);
    // A function that returns a value cannot use ASSERT, so a size mismatch is recorded above and
    // then answered with 255, the largest possible mean, which also breaks the callers' fixed
    // limits.
    if (ref.size() != size_t(img.width) * img.height * 3) return 255;
    double sum = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const auto c = rgb(img.pixels[i]);
        // Plain char may be signed: without the cast a byte of 200 could read as -56 and an equal
        // pixel would count as 256 apart.
        for (int k = 0; k < 3; ++k) sum += std::abs(c[k] - static_cast<unsigned char>(ref[i * 3 + k]));
    }
    return sum / double(ref.size());
}

}  // namespace

// The expected index is the time multiplied by 5 and rounded down: 1.42 gives 7.1, so frame 7, and
// 3.99 gives 19.95, so frame 19. With a key frame every 10 frames, frame 19 has to be decoded
// forward from frame 10, while 4.0 lands on key frame 20 itself.
TEST(ImageGenerator, ZeroToleranceGivesTheFrameShownAtEachTime) {
    const auto clip = makeGreyRamp();  // 10 s, 5 fps, key frame every 2 s
    ImageGenerator g(clip.string());
    g.setAppliesPreferredTrackTransform(true);
    g.setMaximumSize(320, 320);
    // Both tolerances have to be zero to demand the exact frame; left at their defaults, a key
    // frame is accepted instead, as the next test shows.
    g.setRequestedTimeToleranceBefore(0);
    g.setRequestedTimeToleranceAfter(0);
    // The strip's eight times, then times moving backwards, on a frame boundary and at the end.
    const std::vector<std::pair<double, int>> cases = {
        {0.1, 0}, {1.42, 7}, {2.84, 14}, {4.26, 21}, {5.68, 28}, {7.1, 35}, {8.52, 42}, {9.94, 49},
        {3.99, 19}, {4.0, 20}, {0.0, 0}, {9.999, 49},
    };
    std::vector<MivoraTime> times;
    for (const auto& c : cases) times.push_back(at(c.first));
    // Uses the collector directly instead of generate(), because the queue labels are checked as
    // well as the replies.
    Collected collected;
    g.generateImagesAsynchronously(times, collected.handler());
    const auto replies = collected.waitFor(cases.size());
    ASSERT_EQ(replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& r = replies[i];
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(collected.labels[i], "com.mivora.imagegen");
        EXPECT_EQ(r.requestedTime.value, times[i].value);  // in request order
        ASSERT_EQ(r.result, ImageGeneratorResult::kSucceeded) << r.error;
        // The stored 640x360 is halved to fit 320 wide, which gives 180 high; the square limit
        // does not distort the picture.
        ASSERT_EQ(r.image->width, 320);
        ASSERT_EQ(r.image->height, 180);
        // The actual time is the start of the frame, not the time asked for: a request for 1.42
        // reports 7 / 5 = 1.4.
        EXPECT_NEAR(r.actualTime.seconds(), cases[i].second / 5.0, 1e-3);
        const std::string ref = ffmpegPicture(clip, cases[i].second, "rgb24", "scale=320:180");
        const double own = meanDifference(*r.image, ref);
        EXPECT_LT(own, 2.0);
        // Neighbouring frames differ by 4 in luma: the picture is closer to its own frame.
        const int neighbour = cases[i].second == 49 ? 48 : cases[i].second + 1;
        // Frame 49 is the last of 10 s at 5 fps and has no successor, so it is compared with 48
        // instead.
        EXPECT_LT(own, meanDifference(*r.image, ffmpegPicture(clip, neighbour, "rgb24", "scale=320:180")));
    }
}

TEST(ImageGenerator, DefaultToleranceTakesThePrecedingKeyFrame) {
    const auto clip = makeGreyRamp();
    ImageGenerator g(clip.string());
    const auto replies = generate(g, {at(3.5), at(1.9)});
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0].result, ImageGeneratorResult::kSucceeded);
    EXPECT_NEAR(replies[0].actualTime.seconds(), 2.0, 1e-3);  // key frame 10
    EXPECT_NEAR(replies[1].actualTime.seconds(), 0.0, 1e-3);
    // No maximum size: the stored size.
    EXPECT_EQ(replies[0].image->width, 640);
    EXPECT_EQ(replies[0].image->height, 360);
}

// The stored 320x240 picture becomes 240x320 once turned, and the limits apply to the turned size.
// For 120x120 the factor is min(120/240, 120/320) = 0.375, giving 90x120. A limit of 0 leaves that
// side free: with only the height held to 160 the factor is 0.5, giving 120x160.
TEST(ImageGenerator, TurnsAndFitsWithoutEnlarging) {
    MediaRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.rotation = 90;
    recipe.audio = AudioCodec::None;
    const auto clip = makeMedia(recipe);
    struct Case {
        bool transform;
        int maxW, maxH;
        int w, h;
        std::string filter;
        // Goes together with transform: the ffmpeg reference has to be turned exactly when the
        // generator turns its picture, or the sizes would not match.
        bool autorotate;
    };
    const Case cases[] = {
        {true, 120, 120, 90, 120, "scale=90:120", true},
        {true, 2000, 2000, 240, 320, "", true},   // never enlarged
        {true, 0, 160, 120, 160, "scale=120:160", true},
        {false, 160, 0, 160, 120, "scale=160:120", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter + (c.transform ? " turned" : " as stored"));
        ImageGenerator g(clip.string());
        g.setAppliesPreferredTrackTransform(c.transform);
        g.setMaximumSize(c.maxW, c.maxH);
        g.setRequestedTimeToleranceBefore(0);
        g.setRequestedTimeToleranceAfter(0);
        const auto replies = generate(g, {at(0.5)});
        ASSERT_EQ(replies[0].result, ImageGeneratorResult::kSucceeded) << replies[0].error;
        ASSERT_EQ(replies[0].image->width, c.w);
        ASSERT_EQ(replies[0].image->height, c.h);
        // Index 15 is the frame at 0.5 s, which pairs with 30 frames a second.
        const std::string ref = ffmpegPicture(clip, 15, "rgb24", c.filter, c.autorotate);
        EXPECT_LT(meanDifference(*replies[0].image, ref), 6.0);
    }
}

TEST(ImageGenerator, FailuresAreReportedOncePerTime) {
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before anything opens the file.
    std::ofstream(dir / "text.mp4") << "not media";
    // A FIFO would block an open for ever: refused before anything reads it, by the probe too.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(platform::asset::probe((dir / "fifo.mp4").string()));
    MediaRecipe audioOnly;
    // A well-formed file without a video track has to fail just as an unreadable one does.
    audioOnly.video = VideoCodec::None;
    audioOnly.container = Container::M4A;
    const auto clip = makeGreyRamp();
    for (const auto& path : {(dir / "missing.mp4").string(), (dir / "text.mp4").string(), dir.path().string(),
                             (dir / "fifo.mp4").string(), makeMedia(audioOnly).string()}) {
        ImageGenerator g(path);
        // Two times per path show that a file that cannot be used still answers each request
        // separately instead of failing once for the batch.
        const auto replies = generate(g, {at(0), at(0.5)});
        ASSERT_EQ(replies.size(), 2u) << path;
        for (const auto& r : replies) {
            EXPECT_EQ(r.result, ImageGeneratorResult::kFailed) << path;
            EXPECT_FALSE(r.image);
            EXPECT_FALSE(r.error.empty());
        }
    }
    // Times outside [0, duration), and an invalid time; a good time after them still works.
    ImageGenerator g(clip.string());
    // The clip lasts 10 s, so 10.0 is already outside, while 9.9 still falls on its last frame.
    const auto replies = generate(g, {at(-0.1), at(10.0), at(12), MivoraTime::Invalid(), at(9.9)});
    ASSERT_EQ(replies.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[i].result, ImageGeneratorResult::kFailed) << i;
    EXPECT_EQ(replies[4].result, ImageGeneratorResult::kSucceeded);
}

TEST(ImageGenerator, CancelReportsTheRestCancelledInOrder) {
    const auto clip = makeGreyRamp();
    ImageGenerator g(clip.string());
    g.setRequestedTimeToleranceBefore(0);
    g.setRequestedTimeToleranceAfter(0);
    Collected c;
    std::vector<MivoraTime> times;
    for (int i = 0; i < 6; ++i) times.push_back(at(i * 1.5));
    // Cancelling from inside the second reply, at 1500 ms, fixes the point where it takes effect;
    // a cancel from the test thread would race with the generation. The reply is recorded first,
    // so indices 0 and 1 succeed and 2 to 5 come back cancelled.
    g.generateImagesAsynchronously(times, [&, inner = c.handler()](const GeneratedImageReply& r) {
        inner(r);
        if (r.requestedTime.value == times[1].value) g.cancelAllImageGeneration();
    });
    const auto replies = c.waitFor(times.size());
    ASSERT_EQ(replies.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(replies[i].requestedTime.value, times[i].value);
        EXPECT_EQ(replies[i].result, i < 2 ? ImageGeneratorResult::kSucceeded : ImageGeneratorResult::kCancelled) << i;
    }
    // Requests made after the cancel run normally.
    EXPECT_EQ(generate(g, {at(1)})[0].result, ImageGeneratorResult::kSucceeded);
}

TEST(ImageGenerator, DroppedWhileItsHandlerWaitsOnTheMainQueue) {
    // Makes this thread the one that serves the main queue, so blocks sent there wait until
    // runUntil below runs them.
    ASSERT_TRUE(platform::dispatch::claimMainQueueThread());
    const auto clip = makeGreyRamp();
    auto g = std::make_unique<ImageGenerator>(clip.string());
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    std::atomic<int> onMain{0};
    std::atomic<int> calls{0};
    std::vector<ImageGeneratorResult> results;  // touched on the main queue only
    g->generateImagesAsynchronously({at(0), at(2), at(4)}, [&](const GeneratedImageReply& r) {
        ++calls;
        {
            std::lock_guard lock(m);
            waiting = true;
            cv.notify_all();
        }
        // The lock on m is already released here. Holding it across the sync would deadlock, since
        // the main thread needs m to come out of its wait before it can run this block.
        platform::dispatch::mainQueue()->sync([&] {
            results.push_back(r.result);
            ++onMain;
        });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting; }));
    }
    g.reset();  // must not wait for the handler blocked on this thread
    // Runs the blocked handler's work and then that of the two later replies. Waiting for all
    // three also keeps the locals captured by reference alive until the handler has finished with
    // them.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return onMain.load() == 3; }, std::chrono::seconds(60)));
    // Dropping the generator does not swallow requests: the first picture was already made, and
    // the other two are still reported, as cancelled.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(results[0], ImageGeneratorResult::kSucceeded);
    EXPECT_EQ(results[1], ImageGeneratorResult::kCancelled);
    EXPECT_EQ(results[2], ImageGeneratorResult::kCancelled);
}

// Videos whose width is not a multiple of the scaler's block (phone portrait sizes, odd sides, one
// pixel): whole pictures and thumbnails match ffmpeg's, and come out whole.
TEST(ImageGenerator, PicturesOfEveryWidthMatchFfmpeg) {
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{360, 640}, Size{361, 641}, Size{1080, 1920}, Size{1, 1}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const auto clip = makeMedia(videoOfSize(s.w, s.h));
        // 0 sets no limit and gives the whole picture; 100 gives the thumbnail.
        for (const int most : {0, 100}) {
            SCOPED_TRACE(most);
            ImageGenerator g(clip.string());
            g.setRequestedTimeToleranceBefore(0);
            g.setRequestedTimeToleranceAfter(0);
            g.setMaximumSize(most, most);
            const auto replies = generate(g, {at(0), at(0.5)});
            ASSERT_EQ(replies.size(), 2u);
            // For 1080x1920 and 100 the factor is min(100/1080, 100/1920), about 0.052, giving
            // 56x100. The cap at 1 keeps the 1x1 video from being enlarged.
            const double f = most ? std::min(1.0, std::min(double(most) / s.w, double(most) / s.h)) : 1.0;
            // The lower bound of 1 keeps a very narrow side from rounding to nothing.
            const int w = std::max(1, int(std::lround(s.w * f))), h = std::max(1, int(std::lround(s.h * f)));
            for (size_t i = 0; i < replies.size(); ++i) {
                const auto& r = replies[i];
                ASSERT_EQ(r.result, ImageGeneratorResult::kSucceeded) << r.error;
                ASSERT_EQ(r.image->width, w);
                ASSERT_EQ(r.image->height, h);
                const std::string scale = "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=bicubic";
                // Reply 0 is compared with frame 0 and reply 1, at 0.5 s, with frame 5, which
                // pairs with 10 frames a second.
                EXPECT_LT(meanDifference(*r.image, ffmpegPicture(clip, int(i) * 5, "rgb24", scale)), 8.0);
            }
        }
    }
}
