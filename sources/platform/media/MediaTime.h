// Stands in for CMTime: the kit's public time value (<mivora/MivoraMediaTypes.h>).
//
// Threading: a plain value.
#pragma once

#include <mivora/MivoraMediaTypes.h>

namespace platform::media {

using MediaTime = MivoraTime;

}  // namespace platform::media
