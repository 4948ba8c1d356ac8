// Wk::sound::Speaker: a SoundStreamOutput that plays what is committed into it, with playback
// controls. The mixing engine writes into it as into a sound queue: obtain, fill, commit.
//
// Threading: the producer (the mixing thread) calls obtain/commit; the owner calls the controls.
#pragma once

#include "common/SharedQueOutput.h"

namespace Wk::sound {

class Speaker : public Wk::common::SoundStreamOutput {
public:
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void flush() = 0;
    virtual void mute(bool on) = 0;
    virtual void setVolume(int volume) = 0;
    virtual void suspendContext() = 0;
    virtual void resumeContext() = 0;
};

}  // namespace Wk::sound
