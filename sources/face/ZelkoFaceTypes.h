// The face engine's point, rectangle and face-result records are part of its public interface.
#pragma once

#include <mivora/face_types.h>
