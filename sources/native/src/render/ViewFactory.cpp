#include "render/ViewFactory.h"

namespace korva::render {

// The concrete views join here as their classes become part of the engine; until then their
// creation functions stay empty and the canvas creates nothing for their operations.
ViewFactory ViewFactory::standard() {
    ViewFactory f;
    return f;
}

}  // namespace korva::render
