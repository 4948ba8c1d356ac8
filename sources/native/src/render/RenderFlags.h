// Process-wide switches of the render engine, shared by every render facade, shader cache and
// video texture of the process.
//
// - Real-time output: set = a video texture skips a frame that is not ready yet; clear = it waits
//   for every frame (a recording is attached). Set at start.
// - "Adreno (TM) 200" quirk: set once a GL renderer with that exact name has been seen; shader
//   caches built afterwards choose the reduced skin-smoothing program.
//
// Threading: every function may be called from any thread (atomic values).
#pragma once

namespace korva::render {

bool realTimeOutput();
void setRealTimeOutput(bool on);

bool adreno200Quirk();
void setAdreno200Quirk(bool on);

/// Sets the quirk flag when `renderer` (the GL_RENDERER string; null is skipped) is exactly
/// "Adreno (TM) 200". Returns whether it matched. Never clears the flag.
bool noteRenderer(const char* renderer);

}  // namespace korva::render
