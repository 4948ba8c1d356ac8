// The view-level operation codes of the concrete views, and the owned texts of their records.
//
// Record texts (paths, shader stages, package directories) sit at byte positions 24 bytes apart,
// which a std::string of this library (32 bytes) cannot keep. A text is therefore carried as a
// RecordText, an owning pointer of 8 bytes, at the field's position. Readers also accept a plain
// std::string member where one fits (the package directory at the end of an animated-effect
// record), so either way of writing that field works.
//
// Threading: plain functions over a record; the record's own rule applies (one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "render/RenderOperation.h"

namespace korva::render {

/// Codes that only the concrete views apply (bit 16 set: routed to the target view).
namespace ViewOp {
inline constexpr uint32_t kBeauty = 0x00010033;
inline constexpr uint32_t kCameraTexture = 0x00010039;
inline constexpr uint32_t kPreviewFlag = 0x0001003B;
inline constexpr uint32_t kCameraTwoTextures = 0x0001003D;
inline constexpr uint32_t kImagePath = 0x0001003F;
inline constexpr uint32_t kVideoSource = 0x00010041;
inline constexpr uint32_t kImageFile = 0x00010043;
inline constexpr uint32_t kVideoStop = 0x00010045;
inline constexpr uint32_t kFitMode = 0x00010047;
inline constexpr uint32_t kCropOffset = 0x00010049;
inline constexpr uint32_t kWindowMatrix = 0x0001004B;
inline constexpr uint32_t kWindowOffset = 0x0001004D;
inline constexpr uint32_t kAlpha = 0x0001004F;
inline constexpr uint32_t kImagePixels = 0x00010051;
inline constexpr uint32_t kBlendSource = 0x0001005D;
inline constexpr uint32_t kFlagWord = 0x00010063;
inline constexpr uint32_t kTextureHook = 0x00010066;
}  // namespace ViewOp

/// An owned text inside a record (see the file note).
using RecordText = std::unique_ptr<std::string>;

/// Stores `text` as a RecordText at `offset`. False when the record refuses the member.
bool putText(RenderOperation& record, size_t offset, std::string text);

/// The text at `offset` (a RecordText or a std::string member), or nullptr when there is none.
const std::string* textAt(const RenderOperation& record, size_t offset);

/// Moves the text at `offset` out of the record and releases the member; empty when none.
std::string takeText(RenderOperation& record, size_t offset);

}  // namespace korva::render
