// Reading the parts of an animated package description that pasters and captions share: the
// frames, the timing sections, the stretchable section's minimum length and the kernel picture.
//
// Threading: plain functions; any thread (the kernel picture is read from disk).
#pragma once

#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraImage.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/project/ModelJson.h"

namespace mivora::support {

/// `dir` joined with `name`.
std::string joinPath(const std::string& dir, const std::string& name);

/// The frames of "frameArry": "time" (f32), "pic" (int32) and the picture "<dir>/<n><pic>.png".
/// Elements that are not objects are skipped; a missing list gives none.
std::vector<MivoraEffectPasterFrameItem> readFrameItems(const mivora::json::In& dict, const std::string& dir);

/// The sections of "timeArry". An element that is not an object still holds its place (all
/// zero), so "extendSection" keeps naming the same section.
std::vector<MivoraEffectPasterTimeItem> readTimeItems(const mivora::json::In& dict);

/// The kernel picture named by a description: "kerneframe" k > 0 gives "<dir>/<n><k>" (no
/// extension); otherwise, with "extendSection" naming a section of "timeArry", the first frame
/// whose time is that section's begin (within 1e-6 in f32) names it. Null when nothing matches,
/// the index is outside the list or the file does not load.
std::shared_ptr<const MivoraImage> kernelImageOf(const mivora::json::In& dict, const std::string& dir);

}  // namespace mivora::support
