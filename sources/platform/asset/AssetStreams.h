// Stream details shared by the asset stand-ins (internal to platform/asset).
//
// Threading: plain functions, callable from any thread.
#pragma once

struct AVStream;

namespace platform::asset {

/// The clockwise display turn of a video stream from its display matrix: 0, 90, 180 or 270.
int clockwiseRotation(const AVStream* st);

}  // namespace platform::asset
