// The crop task's transcode road with the picture fitted on the GPU: the task makes a GL context
// current on the job's worker through its render function.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

// Runs one crop job from a generated one-second clip to an mp4 with hardware use requested, then
// probes the written file for its size and frame count. The delegate Ends gathers the outcome,
// counting completions and keeping error codes, while the test runs the dispatch loop until either
// one arrives. The documents directory is static state, so it is set before the job and cleared
// afterwards.
struct Ends : MivoraCropDelegate {
    int completes = 0;
    std::vector<int32_t> errors;
    void cropTaskOnComplete() override { ++completes; }
    void cropOnError(int32_t code) override { errors.push_back(code); }
};

TEST(CropGpu, TranscodeWithHardwareGivesTheRequestedSize) {
    TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    MediaRecipe r;
    r.seconds = 1;
    auto delegate = std::make_shared<Ends>();
    auto crop = MivoraCrop::createWithDelegate(delegate);
    crop->setInputPath(makeMedia(r).string());
    crop->setOutputPath((dir / "gpu.mp4").string());
    crop->setEndTime(1.0f);
    crop->setOutputSize({160, 120});
    crop->setUseHW(true);
    crop->setFillBackgroundColor(MivoraColor{1, 0, 0, 1});
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return delegate->completes + delegate->errors.size() > 0; },
                                             std::chrono::seconds(60)));
    // The wait also ends on an error, so success is decided here: exactly one completion, with the
    // first error code printed otherwise.
    ASSERT_EQ(delegate->completes, 1) << (delegate->errors.empty() ? 0 : delegate->errors[0]);
    const auto probe = mivora::test::probe(dir / "gpu.mp4", {.countFrames = true});
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->width, 160);
    EXPECT_EQ(probe.video()->height, 120);
    EXPECT_GT(probe.video()->nbReadFrames, 20);
    MivoraPathManager::setDocumentsDirectory("");
}

}  // namespace
