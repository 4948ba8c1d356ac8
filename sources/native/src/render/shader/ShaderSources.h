// The GLSL ES 1.00 sources of the render engine's named programs (static text of the system).
//
// Threading: constant data, readable from any thread.
#pragma once

namespace korva::render::shader_sources {

// Vertex stages.
extern const char* const kVertexQuad;      ///< full-screen quad from "aPos" in 0..1
extern const char* const kVertexMesh;      ///< "aVtx" through "uProjMat", "aPos" through "uTxtMat"
extern const char* const kVertexMerge;     ///< as kVertexMesh plus the flipped video coordinate
extern const char* const kVertexParticle;  ///< "aVtx", "aPos", "aColor"
extern const char* const kVertexBlurRelay; ///< as kVertexQuad plus the step vector from "uAspect"
extern const char* const kVertexSakura;    ///< point-sprite petals

// Fragment stages.
extern const char* const kFragmentCopyHigh;
extern const char* const kFragmentCopyMedium;
extern const char* const kFragmentParticle;
extern const char* const kFragmentSakura;
extern const char* const kFragmentSpirit;
extern const char* const kFragmentPreviewBty;         ///< full skin smoothing
extern const char* const kFragmentPreviewBtyReduced;  ///< reduced variant for the quirk GPU
extern const char* const kFragmentColorExchange;
extern const char* const kFragmentBlurRelay;
extern const char* const kFragmentI420;
extern const char* const kFragmentI420sp;
extern const char* const kFragmentJ420;
extern const char* const kFragmentJ420sp;
/// Y + interleaved U/V, BT.709 video range (luma 16-235, chroma 16-240).
extern const char* const kFragmentV709sp;
extern const char* const kFragmentJ444;
extern const char* const kFragmentNv21;
extern const char* const kFragmentMerScreen;
extern const char* const kFragmentMerMinus;
extern const char* const kFragmentMerDark;
extern const char* const kFragmentMerAdd;
extern const char* const kFragmentMerSimple;

}  // namespace korva::render::shader_sources
