// The native codecs open media through the platform's opener (platform/av/MediaInput.h).
#pragma once

#include "platform/av/MediaInput.h"

namespace Wk::ffcommon {

using platform::av::kMediaFormatWhitelist;
using platform::av::kMediaProtocolWhitelist;
using platform::av::OpenMediaInput;
using platform::av::OpenMediaOutput;
using platform::av::SampleDataEnd;

}  // namespace Wk::ffcommon
