// What the crop tests of files other tools write share: a delegate that records how a crop
// ended, and a fixture whose documents folder and telemetry endpoint are the test's own.
#pragma once

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace mivora::test {

/// How a crop task ended: completions, and errors (0 for a cancel).
struct CropEnd : MivoraCropDelegate {
    int completes = 0;
    std::vector<int32_t> errors;
    void cropOnError(int32_t code) override { errors.push_back(code); }
    void cropTaskOnProgress(float) override {}
    void cropTaskOnComplete() override { ++completes; }
    void cropTaskOnCancel() override { errors.push_back(0); }
    bool ended() const { return completes + static_cast<int>(errors.size()) > 0; }
};

/// A parameterised test with a temporary folder of its own (`dir_`) holding the kit's documents
/// folder, and telemetry sent to a loopback server.
template <typename Param>
class CropFilesTest : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string());
        MivoraEventManager::setBaseURL(server_.base());
    }
    void TearDown() override {
        MivoraEventManager::setBaseURL("");
        MivoraPathManager::setDocumentsDirectory("");
    }
    TempDir dir_;
    LoopbackServer server_;
};

}  // namespace mivora::test
