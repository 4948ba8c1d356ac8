// GLSL ES 1.00 sources of the effect views: the default stages of the filter pass and the private
// programs of the five animated effects.
//
// Every program takes the vertex attributes "position" (the mesh vertices; unused by these
// stages) and "inputTextureCoordinate" (some also "inputTextureCoordinate2", given the same
// array) and places the vertex at clip position = texture coordinate x 2 - 1, so each draws one
// full-screen quad into the bound target. Samplers are "inputImageTexture" (unit 0) and
// "inputImageTexture2" to "inputImageTexture5" (units 1 to 4). The varyings are
// "textureCoordinate" and "textureCoordinate2", which custom filter stages may rely on.
//
// Threading: constant data, readable from any thread.
#pragma once

namespace korva::render::effect_shaders {

extern const char* const kVertexDefault;    ///< passes "inputTextureCoordinate" through
extern const char* const kVertexTwoInputs;  ///< also passes "inputTextureCoordinate2"
extern const char* const kFragmentCopy;     ///< "inputImageTexture" unchanged (high precision)

extern const char* const kFragmentSoul;     ///< "scalePercent", "mixturePercent"
extern const char* const kFragmentLookup;   ///< 512 x 512 colour lookup, "intensity"
extern const char* const kFragmentGlitch;   ///< noise-driven glitch, "uTime"
extern const char* const kFragmentTrail;    ///< per-channel mix of the previous picture and the input
extern const char* const kFragmentShake;    ///< "scale"
extern const char* const kFragmentBlur;     ///< one-axis 9-tap blur: "radius", "resolution", "hstep", "vstep"
extern const char* const kFragmentOverlay;  ///< blurred picture under a package overlay ("overlayOn" 0 skips it)

}  // namespace korva::render::effect_shaders
