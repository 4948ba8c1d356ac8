#include "render/GlCheck.h"

#include <GLES2/gl2.h>

#include "common/Log.h"

namespace korva::render {

int checkGlError(const char* op) {
    int count = 0;
    // A lost context can answer the same error forever; no real queue holds more than a few.
    for (GLenum error = glGetError(); error != GL_NO_ERROR && count < 64; error = glGetError()) {
        WK_LOG("after %s() glError (0x%x)\n\n", op ? op : "", static_cast<unsigned>(error));
        ++count;
    }
    return count;
}

}  // namespace korva::render
