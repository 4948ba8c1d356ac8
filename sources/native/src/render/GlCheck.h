// The GL error check every render module runs after the GL calls it names.
//
// Threading: acts on the calling thread's current GL context.
#pragma once

namespace korva::render {

/// Reads glGetError until it answers GL_NO_ERROR and logs each error as
/// "after <op>() glError (0x<code>)" followed by a blank line. Returns the number of errors read;
/// the caller goes on either way.
int checkGlError(const char* op);

}  // namespace korva::render
