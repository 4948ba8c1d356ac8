/*
 * Finds faces in video frames and reports eye and mouth positions as fractions of the frame. The
 * constructor makes the engine, sends it its settings and then starts the motion watcher. From
 * there two threads meet in one atomic, currentRotate_: the motion callback writes it, and
 * detectFaceWithData compares it with preRotate_ for each frame it accepts. A null engine_ makes
 * the engine calls drop out, both in a default-made panel and after destroy().
 */
#include "sdk/record/MivoraTRVAFacePanel.h"

#include <mivora/MivoraDeviceMotion.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/face_engine.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/Log.h"
#include "sdk/record/LoadDataBuffer.h"

namespace {

constexpr int kMaxFaceRecords = 3;

}  // namespace

MivoraTRVAFacePanel::MivoraTRVAFacePanel() : currentRotate_(std::make_shared<std::atomic<int>>(0)) {}

MivoraTRVAFacePanel::MivoraTRVAFacePanel(int width, int height, FaceEngineFactory factory)
    : factory_(std::move(factory)), width_(width), height_(height),
      currentRotate_(std::make_shared<std::atomic<int>>(0)) {
    // Each function gets its default separately, so a factory may set just one of them.
    if (!factory_.create) factory_.create = [] { return CRiduZODadize::GetInstance(); };
    if (!factory_.release) factory_.release = [](CRiduZODadize* e) { CRiduZODadize::ReleaseInstance(e); };
    engineReady_ = initEngine();
    preRotate_ = 0;
    currentRotate_->store(0);
    if (engine_) {
        SetRotateParam rotate;
        rotate.rotation = 0;
        engine_->SetParameter(&rotate);
    }
    setupDetectFaceCount();
    setupFaceDetect();
    setupMotion();
}

MivoraTRVAFacePanel::~MivoraTRVAFacePanel() { destroy(); }

bool MivoraTRVAFacePanel::initEngine() {
    engine_ = factory_.create();
    if (!engine_) {
        WK_LOGE("face engine could not be created");
        return false;
    }
    const std::string path = (std::filesystem::path(MivoraPathManager::resourceDirectory()) / kFaceModelFileName).string();
    int size = 0;
    unsigned char* model = LoadDataBuffer(path.c_str(), size);
    // Semi-planar 4:2:0 with U before V.
    const int status = engine_->Initialize(model, size, width_, height_, 1);
    std::free(model);
    // A refused model leaves engine_ set, so destroy() still uninitialises and releases it.
    if (status != 1) {
        WK_LOGW("face engine refused the model %s (code %d): no faces will be found", path.c_str(), status);
        return false;
    }
    return true;
}

void MivoraTRVAFacePanel::setupDetectFaceCount() {
    if (!engine_) return;
    SetMaxFaceParam maxFaces;
    maxFaces.maxFaces = std::min(faceCount_, kMaxFaceRecords);
    engine_->SetParameter(&maxFaces);
}

void MivoraTRVAFacePanel::setupFaceDetect() {
    if (!engine_) return;
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine_->SetParameter(&organ);
}

void MivoraTRVAFacePanel::setupMotion() {
    motion_ = std::make_unique<MivoraDeviceMotion>();
    // The callback captures the slot weakly and not the panel, so a call that comes after the
    // panel is gone stores nothing.
    std::weak_ptr<std::atomic<int>> slot = currentRotate_;
    motion_->setClockwiseRotateCallback([slot](int code) {
        if (auto rotate = slot.lock()) rotate->store(code);
    });
    motion_->setCameraMirror(cameraMirror_);
    motion_->start();
}

void MivoraTRVAFacePanel::setFaceCount(int n) {
    faceCount_ = n;
    setupDetectFaceCount();
}

void MivoraTRVAFacePanel::setCameraMirror(bool mirror) {
    cameraMirror_ = mirror;
    if (motion_) motion_->setCameraMirror(mirror);
}

std::vector<MivoraFacePoint> MivoraTRVAFacePanel::detectFaceWithData(unsigned char* frame, int width, int height) {
    std::vector<MivoraFacePoint> faces;
    // 4:2:0 chroma has one pair for each 2x2 block of luma, hence the even sizes. A rejected frame
    // leaves the remembered size and rotation as they were.
    if (!engine_ || !frame || width < 2 || height < 2 || (width & 1) || (height & 1)) return faces;
    // Read once, because the motion thread may store a new code at any moment: the value compared,
    // remembered and sent has to be the same.
    const int current = currentRotate_->load();
    if (width != width_ || height != height_ || preRotate_ != current) {
        width_ = width;
        height_ = height;
        preRotate_ = current;
        SetRotateParam rotate;
        // Codes 0, 1 and 2 give 0, 90 and 180 degrees; 3 and any code out of range give 270.
        rotate.rotation = (current >= 0 && current <= 2) ? current * 90 : 270;
        engine_->SetParameter(&rotate);
        SetSizeParam size;
        size.width = width;
        size.height = height;
        engine_->SetParameter(&size);
    }
    engine_->DoVideoData(frame, width, height);
    GetOrganLocationPtRetData result;
    engine_->GetResult(&result);
    // Keeps the loop within three records and a negative count out of the size_t cast.
    const int count = std::clamp(result.count, 0, kMaxFaceRecords);
    faces.reserve(size_t(count));
    const double w = width, h = height;
    for (int i = 0; i < count; ++i) {
        const Zelko_FL51PT_FACE_RESULT& r = result.faces[i];
        const auto* p = r.landmarks;
        MivoraFacePoint face;
        face.faceId = r.faceId;
        // Landmarks 6 and 7 give x, 8 and 9 give y: x values of 100 and 140 in a frame 640 wide
        // give 120 / 640 = 0.1875.
        face.leftEye = {(double(p[6].x) + p[7].x) * 0.5 / w, (double(p[8].y) + p[9].y) * 0.5 / h};
        face.rightEye = {(double(p[14].x) + p[15].x) * 0.5 / w, (double(p[16].y) + p[17].y) * 0.5 / h};
        face.mouth = {p[36].x / w, p[36].y / h};
        faces.push_back(face);
    }
    return faces;
}

void MivoraTRVAFacePanel::destroy() {
    // Both pointers are cleared, so a second call, such as the destructor's after an explicit
    // destroy(), does nothing.
    if (motion_) {
        motion_->stop();
        motion_.reset();
    }
    if (engine_) {
        engine_->Uninitialize();
        factory_.release(engine_);
        engine_ = nullptr;
    }
}
