// Drives the face engine for face stickers: loads the model from the resource directory, sets
// the engine's parameters, feeds frames in the engine's layout and turns its landmarks into
// MivoraFacePoint values (eye centres from landmarks 6-9 and 14-17, mouth from landmark 36,
// normalised to the frame given).
//
// - MivoraTRVAFacePanel(): no engine, no motion; every detection gives no faces.
// - MivoraTRVAFacePanel(width, height, factory): makes the engine through `factory`, initialises
//   it with "face_all_data_130.dat" of MivoraPathManager::resourceDirectory() for semi-planar
//   frames with U first, then sends rotation 0, the face count (1) and landmark location on, and
//   starts a MivoraDeviceMotion whose codes become the rotation of the following frames. An
//   engine that refuses the model is logged once and kept: it finds no faces.
// - setFaceCount(n): the engine tracks min(n, 3) faces. setCameraMirror(m): passed to the motion.
// - detectFaceWithData(frame, w, h): `frame` is w x h luma followed by w x h / 2 interleaved
//   chroma (U first). When the size or the device rotation changed since the engine was last
//   set, sends SetRotateParam (code x 90) and SetSizeParam first. Returns at most three faces,
//   none for a null frame, a size below 2 or an odd size.
// - destroy(): stops the motion (waiting for a running callback), uninitialises and releases
//   the engine; the destructor calls it. Nothing of the panel runs after it returns.
//
// Threading: all methods from one thread at a time (the recorder's frame thread). The motion
// callback runs on the motion queue and only stores the rotation (atomically, in state it holds
// weakly).
#pragma once

#include <mivora/MivoraFacePoint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CRiduZODadize;
class MivoraDeviceMotion;

/// How a panel makes and releases its engine (tests hand in a scripted one).
struct FaceEngineFactory {
    std::function<CRiduZODadize*()> create;            ///< CRiduZODadize::GetInstance when empty
    std::function<void(CRiduZODadize*)> release;       ///< CRiduZODadize::ReleaseInstance when empty
};

/// File name of the face model in the resource directory.
inline constexpr const char kFaceModelFileName[] = "face_all_data_130.dat";

class MivoraTRVAFacePanel {
public:
    /// A panel without an engine or motion (the kit never makes one): it finds no faces.
    MivoraTRVAFacePanel();
    MivoraTRVAFacePanel(int width, int height, FaceEngineFactory factory = {});
    ~MivoraTRVAFacePanel();
    MivoraTRVAFacePanel(const MivoraTRVAFacePanel&) = delete;
    MivoraTRVAFacePanel& operator=(const MivoraTRVAFacePanel&) = delete;

    void setFaceCount(int n);
    void setCameraMirror(bool mirror);
    std::vector<MivoraFacePoint> detectFaceWithData(unsigned char* frame, int width, int height);
    void destroy();

    /// Whether the engine accepted the model.
    bool engineReady() const { return engineReady_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int faceCount() const { return faceCount_; }
    bool cameraMirror() const { return cameraMirror_; }
    /// Stored only: YES from creation, read by nothing.
    bool gpuRender() const { return gpuRender_; }

private:
    bool initEngine();
    void setupDetectFaceCount();
    void setupFaceDetect();
    void setupMotion();

    FaceEngineFactory factory_;
    CRiduZODadize* engine_ = nullptr;
    bool engineReady_ = false;
    int width_ = 0;
    int height_ = 0;
    int faceCount_ = 1;
    bool cameraMirror_ = false;
    bool gpuRender_ = true;
    int preRotate_ = 0;
    std::shared_ptr<std::atomic<int>> currentRotate_;
    std::unique_ptr<MivoraDeviceMotion> motion_;
};
