// The interfaces around a native recorder (RecorderInterface.h): RecorderImageInput and
// RecorderSoundInput, the sources that feed its input queues, and RecorderCallback, the receiver
// of its events. Declared in the public <mivora/native/recorder.h>, where their rules stand.
#pragma once

#include <mivora/native/recorder.h>

#include "common/PktQue.h"
#include "encoder/EncoderCallback.h"

#include <memory>
#include <mutex>

/// A picture source that can be destroyed while a recorder still holds it (the preview, whose
/// owner may destroy it during a run). The source and the recorder share its link: the source's
/// destructor marks the link gone, waiting for a recorder call under way; the recorder makes
/// every call into the source under the link's lock and only while it is not gone.
class LinkedImageInput : public RecorderImageInput {
public:
    struct Link {
        std::mutex mutex;
        bool gone = false;
    };
    std::shared_ptr<Link> link() const { return link_; }

protected:
    /// First thing in the destructor of the most derived class.
    void unlinkFromRecorder() {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->gone = true;
    }

private:
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
};
