// What a camera recorder holds beyond its plain settings: the objects it drives, the state its
// threads share, and the adapter through which those objects call back.
//
// Threading: `mu` guards the driven objects and the project store (replaced on restart or with a
// new task path, read from the capture queues, the render thread, the encoder thread and the
// finishing queue as shared copies); the project's content has the store's own lock, which each
// of its calls takes (a series of calls that must see it unchanged holds its lock()); `segmentMu` the segment bookkeeping the encoder thread settles; `photoMu`, `slotMu`
// and `faceMu` the photo request, the display slot and the face stage; `effectsMu` the live
// effects' caches, the previous faces and the music item and player. The flags are atomics.
// Fields marked "main" are touched on the main thread only; "render" on the render thread only;
// "audio" on the camera's audio output queue only.
#pragma once

#include <mivora/MivoraAudioPanel.h>
#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraFacePoint.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMediaRecorder.h>
#include <mivora/MivoraProjectClient.h>

#include <mivora/MivoraAudioPlayer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/memory/HeapGiveBack.h"
#include "platform/ui/AppNotifications.h"
#include "sdk/record/MivoraCamera.h"
#include "sdk/record/MivoraFaceManager.h"
#include "sdk/record/MivoraOpenGLPixelBufferView.h"
#include "sdk/record/MivoraRender.h"
#include "sdk/support/CallGate.h"
#include "sdk/record/SegmentSoundStart.h"

class MivoraIRecorderAdapter;

struct MivoraIRecorder::Internals {
    /// First, so that it goes last: once the last recorder's objects are gone, the free memory
    /// their threads left in the allocator's arenas goes back to the system.
    platform::memory::HeapUse heapUse;
    /// The recorder's working reference, which its threads and queued work lock while they work
    /// (the application's handle is another: see create()).
    std::weak_ptr<MivoraIRecorder> self;
    std::shared_ptr<MivoraIRecorderAdapter> adapter;
    std::weak_ptr<MivoraAudioPanelDelegate> panelEvents;    ///< the adapter, for new audio panels
    std::weak_ptr<MivoraAudioPlayerDelegate> playerEvents;  ///< the adapter, for music players

    mutable std::mutex delegateMu;
    std::weak_ptr<MivoraIRecorderDelegate> delegate;
    /// Every call into the application's code (the delegate, the photo handlers, the face count)
    /// passes it; it closes when the application lets the recorder go or destroyRecorder() ends,
    /// and closing waits for the calls under way on other threads.
    mivora::support::CallGate gate;

    // The driven objects.
    mutable std::mutex mu;
    MivoraSize videoSize{};
    std::shared_ptr<MivoraCamera> camera;  ///< quCamera; null when made without the capture permissions
    std::shared_ptr<MivoraRender> render;  ///< openGLRender
    std::shared_ptr<MivoraMediaRecorder> mediaRecorder;  ///< quRecorder
    std::shared_ptr<MivoraAudioPanel> audioPanel;

    // main
    std::shared_ptr<platform::ui::View> host;
    std::shared_ptr<MivoraOpenGLPixelBufferView> view;  ///< bufferRenderView
    std::shared_ptr<MivoraClipManager> clipManager;
    platform::ui::ObserverToken resignToken = 0;
    std::shared_ptr<platform::dispatch::Queue> faceQueue;
    const std::shared_ptr<MivoraEventManager> events = MivoraEventManager::create();

    std::shared_ptr<MivoraProjectClient> project;  ///< under `mu`

    /// The project store, or null before a task path is given.
    std::shared_ptr<MivoraProjectClient> projectClient() const {
        std::lock_guard<std::mutex> l(mu);
        return project;
    }

    std::atomic<int64_t> recordingStatus{0};  ///< 0 idle, 1 recording, 2 stopping
    /// Held by the render thread from finding a rendered picture recorded (before the camera has
    /// it back) to the end of its append, and by stopRecording while it leaves status 1: such a
    /// picture is appended before the segment's stream is finished, never refused after it.
    std::mutex appendMu;
    std::atomic<bool> statusChanged{false}, startVideo{false};
    std::atomic<bool> gpuRenderEnabled{true};
    /// A preview start has started a camera, and no stopPreview came since: pictures will come.
    std::atomic<bool> previewRunning{false};
    /// False from a camera session's first picture until the render has been prepared and warmed
    /// up for it: the pictures handed to the render thread meanwhile are dropped there.
    std::atomic<bool> pipelineReady{true};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> beyondMaxDuration{false};
    /// The running segment's first duration report that reached the maximum was held back.
    std::atomic<bool> maxReportHeld{false};
    std::atomic<double> tempo{1.0};         ///< for the next segment
    std::atomic<double> segmentTempo{1.0};  ///< of the running segment
    std::atomic<double> recordDuration{0};  ///< seconds of the running segment
    std::atomic<double> maxDuration{8.0};   ///< of the running segment, taken at its start
    /// Seconds the running segment may last: the maximum less what was recorded before it. The
    /// render thread appends no picture stamped at or past it.
    std::atomic<double> segmentRoom{8.0};
    std::atomic<int32_t> cameraRotate{0};
    std::atomic<int64_t> cameraPosition{1};  ///< as last asked for: 0 front, 1 back, others start no camera
    /// The camera's frame rate: stored only, nothing reads it.
    std::atomic<float> videoFrameRate{0};
    std::atomic<bool> beautifyStatus{true};
    std::atomic<int32_t> beautifyValue{0};
    std::atomic<bool> useFaceDetect{false}, faceSync{true}, cameraMirror{false};
    std::atomic<int32_t> faceDetectCount{1};

    // The running segment: its file, and how many completions of cancelled runs are still due.
    std::mutex segmentMu;
    std::condition_variable segmentCv;
    std::string segmentPath;
    /// The project's first track when the segment started (held, so that its identity stays):
    /// deleteAllPart(), which removes the segment's file too, takes it out of the project.
    std::shared_ptr<MivoraTrack> segmentTrack;
    uint64_t segmentSerial = 0;  ///< counts the segments started
    int cancelledRunsDue = 0;

    /// The stamp (ns) of the running segment's first recorded picture, where its time starts,
    /// published by the render thread; -1 until that picture is recorded.
    std::atomic<int64_t> segmentPictureStartNs{-1};
    /// The camera's sound (ns) that came while the running segment waited for its first picture
    /// (SegmentSoundStart::waitedNs), published by the sound queue.
    std::atomic<int64_t> segmentSoundWaitedNs{0};
    /// The camera's sound queue's: places the segment's sound on its first picture.
    mivora::record::SegmentSoundStart segmentSound;

    std::mutex photoMu;
    bool isTakePhoto = false;
    MivoraIRecorder::PhotoHandler photoHandler;  ///< takePhotoHandler

    std::mutex slotMu;
    std::shared_ptr<MivoraPixelBuffer> currentPreviewPixelBuffer;

    std::mutex faceMu;
    std::unique_ptr<MivoraFaceManager> faceManager;
    FaceEngineFactory faceEngineFactory;  ///< how the face manager makes its engine (tests script one)
    std::function<void(int32_t)> faceNumbersCallback;

    // Live effects (see MivoraIRecorderEffects.cpp): what renewEffects applies again, the faces of
    // the previous detected frame and the music. The music objects are replaced on the main
    // thread only.
    mutable std::mutex effectsMu;
    std::vector<std::shared_ptr<MivoraEffectPaster>> effectCache;                ///< face stickers; the first is the template
    std::map<std::string, std::shared_ptr<MivoraEffectPaster>> faceEffectCache;  ///< "%ld" of a face id -> its copy
    std::vector<std::shared_ptr<MivoraEffect>> filterCache, animtionFilterCache, mvCache;
    std::vector<MivoraFacePoint> preFacePoints;
    /// The music with a path (dubbed in at finish), or none.
    std::optional<MivoraAudioPlayItem> playItem;
    /// audioPlayer; the music's bed (MusicDub.h) lives only while a finish dubs.
    std::shared_ptr<MivoraAudioPlayer> musicPlayer;
    std::shared_ptr<platform::dispatch::Queue> mvQueue;  ///< MV switches, in the order applied
    /// The audio panel with the music chosen while a segment ran, for the next segment.
    std::shared_ptr<MivoraAudioPanel> nextAudioPanel;

    // Finishing (MivoraIRecorderFinish.cpp).
    std::atomic<bool> isFinishRecording{false};
    /// How long a finish waits for the stopped segment to complete (main; tests shorten it).
    std::chrono::milliseconds finishSegmentWait{std::chrono::seconds(10)};
    /// How long a finish waits for a segment of another size to be encoded again; unset: a minute
    /// and four times the segment's length (main, under mu; tests set it).
    std::optional<std::chrono::milliseconds> fitSegmentWait;
};

namespace mivora::record {

/// Usage event `code` (type recording) with the 12 facts of the file at `path`: its tracks'
/// durations, rate and CRC-64 (MivoraEventManager::videoInfoWithPath), its size, the recorder's
/// `size`, "dr" = `seconds` x 1e6 truncated and "op" = `path`. Reads the whole file: any thread
/// but the main one.
/// Before a segment starts (main): the audio panel made for music chosen during the last segment
/// takes the place of the one that segment recorded from.
void TakeNextAudioPanel(MivoraIRecorder::Internals& in);

void SendFileFactsEvent(MivoraEventManager& events, int64_t code, const std::string& path, MivoraSize size,
                        double seconds);

}  // namespace mivora::record
