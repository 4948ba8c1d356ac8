// Routing of one due render operation (the canvas's handle step): view operations (bit 16) go to
// their target view when it is registered and alive; passes and MV layers (bit 28) with a
// non-zero target go to that view when it exists; everything else reaches the canvas dispatcher.
// A view-level record whose view is missing therefore ends at the dispatcher.
//
// Threading: render thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "render/RenderOperation.h"
#include "render/view/View3D.h"

namespace korva::render {

/// `findView(id)` returns the living view registered under `id` (or null); `dispatch(record)`
/// applies a canvas-level record. Returns the result of whichever handled the record.
template <class FindView, class Dispatch>
int32_t routeOperation(RenderOperationPtr& record, FindView&& findView, Dispatch&& dispatch) {
    if (!record) return OpResult::kUnknownCode;
    const uint32_t code = record->code();
    const uint32_t target = record->targetId();
    if (isViewOperation(code)) {
        if (std::shared_ptr<View3D> view = findView(target)) return view->handle(record);
    }
    if (isPassOperation(code) && target != 0) {
        if (std::shared_ptr<View3D> view = findView(target)) return view->handle(record);
    }
    return dispatch(record);
}

}  // namespace korva::render
