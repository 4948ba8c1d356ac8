// A face engine that records what the kit sends it and answers with scripted results.
#pragma once

#include <mivora/face_engine.h>

#include <string>
#include <vector>

#include "sdk/record/MivoraTRVAFacePanel.h"

// calls is one log in order of arrival, shared by the methods and the factory's release hook, so
// tests can check sequence across both. DoImageData is not logged. Set result and initializeResult
// before the frame that should see them.
struct ScriptedFaceEngine : CRiduZODadize {
    struct Frame {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> bytes;  ///< width x height x 3 / 2 bytes as given
    };
    std::vector<std::string> calls;  ///< "Initialize 1", "Rotate 90", "Size 960x540", "MaxFaces 1", ...
    std::vector<unsigned char> model;
    std::vector<Frame> frames;
    int initializeResult = 1;
    GetOrganLocationPtRetData result;  ///< what GetResult hands out
    bool released = false;

    int Initialize(unsigned char* m, int size, int width, int height, int chromaOrder) override {
        // A null model gives an empty range whatever size says, so nothing is read from it and
        // model ends up empty.
        model.assign(m, m + (m ? size : 0));
        calls.push_back("Initialize " + std::to_string(width) + "x" + std::to_string(height) + " " +
                        std::to_string(chromaOrder));
        return initializeResult;
    }
    int Uninitialize() override {
        calls.push_back("Uninitialize");
        return 1;
    }
    int SetParameter(ParamData* message) override {
        // The casts try one parameter type after another; a type not listed is logged as "other"
        // and still returns 0.
        if (auto* r = dynamic_cast<SetRotateParam*>(message)) {
            calls.push_back("Rotate " + std::to_string(r->rotation));
        } else if (auto* s = dynamic_cast<SetSizeParam*>(message)) {
            calls.push_back("Size " + std::to_string(s->width) + "x" + std::to_string(s->height));
        } else if (auto* f = dynamic_cast<SetMaxFaceParam*>(message)) {
            calls.push_back("MaxFaces " + std::to_string(f->maxFaces));
        } else if (auto* o = dynamic_cast<SetOrganLocationParam*>(message)) {
            calls.push_back("OrganLocation " + std::to_string(int(o->organLocation)));
        } else {
            calls.push_back("other");
        }
        return 0;
    }
    int GetResult(RetData* message) override {
        if (auto* r = dynamic_cast<GetOrganLocationPtRetData*>(message)) {
            *r = result;
            calls.push_back("GetResult");
            return 0;
        }
        // Other result types are left untouched and unlogged.
        return 1;
    }
    int DoVideoData(unsigned char* frame, int width, int height) override {
        // Luma plus half as much chroma: 640 x 480 gives 460800 bytes. The copy lets tests read
        // the frame after the caller's buffer is gone.
        const size_t n = size_t(width) * size_t(height) * 3 / 2;
        frames.push_back({width, height, std::vector<unsigned char>(frame, frame + n)});
        calls.push_back("DoVideoData " + std::to_string(width) + "x" + std::to_string(height));
        return result.count > 0 ? 1 : 2;
    }
    int DoImageData(unsigned char*, int, int) override { return 6; }

    /// Calls since `from`.
    std::vector<std::string> callsSince(size_t from) const {
        // A start past the end is clamped and gives an empty list.
        return std::vector<std::string>(calls.begin() + std::min(from, calls.size()), calls.end());
    }
};

/// A factory handing out `engine` (owned by the test) and marking it released.
inline FaceEngineFactory FactoryFor(ScriptedFaceEngine* engine) {
    FaceEngineFactory f;
    f.create = [engine]() -> CRiduZODadize* { return engine; };
    // Marks the engine and does not delete it, because the test owns it; the engine must outlive
    // whatever uses the factory, since release writes into it.
    f.release = [](CRiduZODadize* e) {
        static_cast<ScriptedFaceEngine*>(e)->released = true;
        static_cast<ScriptedFaceEngine*>(e)->calls.push_back("Release");
    };
    return f;
}
