#include <mivora/face_engine.h>

#include "face/RiduZODadizeEntity.h"

ParamData::~ParamData() = default;
RetData::~RetData() = default;
CRiduZODadize::~CRiduZODadize() = default;

namespace {

// Glasses fitting's initial normalised size, handed to the entity.
constexpr int kGlassesSize = 384;

class CRiduZODadizeImp final : public CRiduZODadize {
public:
    int Initialize(unsigned char* model, int modelSize, int width, int height, int chromaOrder) override {
        return entity_.Initialize(model, modelSize, width, height, kGlassesSize, chromaOrder);
    }
    int Uninitialize() override { return entity_.Uninitialize(); }

    // Messages are tried in their places' order; the effect stages' messages take the places
    // between these when they come.
    int SetParameter(ParamData* message) override {
        if (message == nullptr) return -1;
        if (auto* m = dynamic_cast<SetRotateParam*>(message)) {  // 1
            entity_.requestedRotation = m->rotation;
            if (!entity_.initialised()) return 0;  // stored; applied once there is a size
            entity_.SetRotate(m->rotation, entity_.width(), entity_.height());
            return 0;
        }
        if (auto* m = dynamic_cast<SetSizeParam*>(message)) {  // 2
            if (!entity_.initialised()) return -1;
            entity_.SetRotate(entity_.requestedRotation, m->width, m->height);
            return 0;
        }
        if (auto* m = dynamic_cast<SetMaxFaceParam*>(message)) {  // 18
            entity_.maxFaces = m->maxFaces;
            return 0;
        }
        if (auto* m = dynamic_cast<SetFaceTestDistanceEnableParam*>(message)) {  // 19
            entity_.distanceTest = m->enableDistance;
            entity_.referenceDistance = m->referenceDistance;
            return 0;
        }
        if (auto* m = dynamic_cast<SetOrganLocationParam*>(message)) {  // 22
            entity_.organLocation = m->organLocation;
            return 0;
        }
        return -1;
    }

    int GetResult(RetData* message) override {
        if (message == nullptr) return 1;
        if (dynamic_cast<GetGenderAgeExpRetData*>(message)) return 0;  // 2: no such stage, untouched
        if (auto* m = dynamic_cast<GetOrganLocationPtRetData*>(message)) {  // 3
            int count = 0;
            entity_.GetLocationPtResult(m->faces, count);
            m->count = count;
            return 0;
        }
        if (auto* m = dynamic_cast<GetFaceDistanceRetData*>(message)) {  // 4
            int count = 0;
            entity_.GetFaceDistanceResult(m->faces, count);
            m->count = count;
            return 0;
        }
        return 1;
    }

    int DoVideoData(unsigned char* frame, int width, int height) override {
        if (frame == nullptr || width < 1 || height < 1) return entity_.initialised() ? 2 : 3;
        return entity_.ProcessByVideo(frame, frame + static_cast<size_t>(width) * height, width, height);
    }

    int DoImageData(unsigned char*, int, int) override { return 6; }

    CRiduZODadizeEntity& entity() { return entity_; }

private:
    CRiduZODadizeEntity entity_;
};

}  // namespace

CRiduZODadize* CRiduZODadize::GetInstance() { return new CRiduZODadizeImp(); }

bool CRiduZODadize::ReleaseInstance(CRiduZODadize*& engine) {
    delete engine;
    engine = nullptr;
    return true;
}
