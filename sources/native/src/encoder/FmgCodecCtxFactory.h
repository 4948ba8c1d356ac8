// FmgCodecCtxFactory: builds and opens the libavcodec audio encoder context that FmgAACEncoder
// uses, from the audio table (type key 12, rate key 13, channels key 14, sample format key 15,
// bit rate key 16).
//
// AAC (types 0 and 1, any sample format) is FFmpeg's built-in "aac" encoder, found by codec id;
// it takes planar float, so its context is always FLTP and FmgAACEncoder converts the queue's
// samples. Type 2 looks up the PCM encoder named after the libavcodec descriptor of signed 16-bit
// little-endian PCM (sample format 1) or signed 16-bit big-endian planar PCM (sample format 5);
// types 3 and 4 the encoders named after the MP3 and AMR-NB descriptors (none are built in).
// For FLTP input the lookup is by codec id: AAC for 0 and 1, MP3 for 3, AMR-NB for 4, none for 2.
//
// Threading: plain functions; the context returned belongs to the caller.
#pragma once

#include <memory>

#include "encoder/EncoderParams.h"
#include "platform/av/AvHandles.h"

namespace Wk::encoder {

class FmgCodecCtxFactory {
public:
    /// An opened context, or null (the reason is logged).
    static platform::av::AvCodecContextPtr CreateAudioContext(const AudioParams& params);
};

}  // namespace Wk::encoder
