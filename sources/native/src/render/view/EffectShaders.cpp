/*
 * Holds the GLSL text from which the filter pass and the animated effects build their programs. A
 * vertex stage spreads the quad over the target and passes on texture coordinates, from which a
 * fragment stage computes each pixel. The attribute, uniform and varying names are the contract
 * with the drawing code, so a rename must be made on both sides. In the colour lookup, blue 0.5
 * becomes 31.5, so tile 31 (column 7, row 3) and tile 32 (column 0, row 4) are mixed half and
 * half. Its half-texel inset keeps linear filtering from reaching into a neighbouring tile.
 */
#include "render/view/EffectShaders.h"

namespace korva::render::effect_shaders {

// Texture coordinate (0, 0) lands on clip (-1, -1), (0.5, 0.5) on the centre and (1, 1) on (1, 1),
// so the rows keep their order in the target. "position" is declared but not read, which means
// that moving the mesh vertices does not move the picture; changing the texture coordinates does.
const char* const kVertexDefault = R"(attribute vec4 position;
attribute vec2 inputTextureCoordinate;
varying vec2 textureCoordinate;
void main() {
    gl_Position = vec4(inputTextureCoordinate * 2.0 - 1.0, 0.0, 1.0);
    textureCoordinate = inputTextureCoordinate;
}
)";

// Only the first coordinate places the vertex; the second affects sampling alone. A fragment stage
// that reads "textureCoordinate2" needs this stage, because the default one does not declare that
// varying and the program would fail to link.
const char* const kVertexTwoInputs = R"(attribute vec4 position;
attribute vec2 inputTextureCoordinate;
attribute vec2 inputTextureCoordinate2;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
void main() {
    gl_Position = vec4(inputTextureCoordinate * 2.0 - 1.0, 0.0, 1.0);
    textureCoordinate = inputTextureCoordinate;
    textureCoordinate2 = inputTextureCoordinate2;
}
)";

// Alpha is copied along with the colour. Medium precision guarantees only about 10 bits, too few
// to hit each texel centre of a large picture, so lowering it could spoil a 1:1 copy.
const char* const kFragmentCopy = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() {
    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);
}
)";

// The input mixed with an enlarged copy of itself (both samplers hold the input).
const char* const kFragmentSoul = R"(precision highp float;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform float scalePercent;
uniform float mixturePercent;
void main() {
    vec4 base = texture2D(inputImageTexture, textureCoordinate);
    vec2 enlarged = (textureCoordinate2 - 0.5) / scalePercent + 0.5;
    gl_FragColor = mix(base, texture2D(inputImageTexture2, enlarged), mixturePercent);
}
)";

// 8 x 8 tiles of 64 x 64 red-green squares, one tile per blue level.
const char* const kFragmentLookup = R"(precision highp float;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform float intensity;
vec2 tileSample(float q, vec4 c) {
    float row = floor(q / 8.0);
    float column = q - 8.0 * row;
    return vec2(column * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.r,
                row * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.g);
}
void main() {
    vec4 c = clamp(texture2D(inputImageTexture, textureCoordinate), 0.0, 1.0);
    float b = c.b * 63.0;
    vec4 n1 = texture2D(inputImageTexture2, tileSample(floor(b), c));
    vec4 n2 = texture2D(inputImageTexture2, tileSample(ceil(b), c));
    vec4 n = mix(n1, n2, fract(b));
    gl_FragColor = mix(c, vec4(n.rgb, c.a), intensity);
}
)";

// Block and line glitches driven by a noise picture, bursting when (t - o) mod 10 passes 9.5.
const char* const kFragmentGlitch = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform float uTime;
float burst(float o) {
    float m = mod(uTime - o, 10.0);
    if (m < 9.5) return 0.0;
    float x = 2.0 * (m - 9.5);
    return x * x * x;
}
void main() {
    vec2 uv = textureCoordinate;
    vec2 res = vec2(540.0, 720.0);
    float w1 = burst(0.0);
    float w2 = burst(3.0);
    float w3 = burst(7.0);
    // floor(R uv / (32 h / uv)) with h = uv x 0.5625 (720 / 1280).
    vec2 n = fract(floor(res * uv / (32.0 * 0.5625)) / 64.0 + floor(uTime * vec2(3291.0, 2389.0)) / 64.0);
    float fb = fract(3.04 * uTime);
    float fl = fract(2.392 * uTime);
    float blockThreshold = fb * fb * (0.5 + 20.0 * w1 + 100.0 * w3);
    float lineThreshold = fl * fl * (0.55 + 50.0 * w2);
    vec4 block = texture2D(inputImageTexture2, n);
    vec4 line = texture2D(inputImageTexture2, vec2(n.y, 0.1));
    float blockOn = block.r < blockThreshold ? 1.0 : 0.0;
    float lineOn = 1.2 * line.g < lineThreshold ? 1.0 : 0.0;
    vec2 d = (fract(n) - 0.5) * (0.8 + 100.0 * w1);
    vec2 offset = clamp(blockOn + lineOn, 0.0, 1.0) * d;
    float r = texture2D(inputImageTexture, uv + 1.1 * offset).r;
    float g = texture2D(inputImageTexture, uv + 0.2 * offset).g;
    float b = texture2D(inputImageTexture, uv + 0.125 * offset).b;
    vec4 colour = blockOn == 0.0 ? vec4(r, g, b, 1.0) : vec4(g, g, g, 1.0);
    float f = fract(100.0 * uv.y);
    vec4 mask = f < 0.333 ? vec4(10.0, 0.0, 0.0, 1.0) : (f < 0.666 ? vec4(0.0, 10.0, 0.0, 1.0) : vec4(0.0, 0.0, 10.0, 1.0));
    float coloured = clamp(2.0 - step(blockThreshold, 1.5 * block.b) - step(lineThreshold, 86.5 * line.g), 0.0, 1.0);
    gl_FragColor = colour * (1.0 - coloured) + colour * mask * coloured;
}
)";

// RGB = mix(previous, input, (0.05, 0.2, 0.5)); the input on unit 0, the previous picture on 1.
const char* const kFragmentTrail = R"(precision highp float;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
void main() {
    vec3 current = texture2D(inputImageTexture, textureCoordinate).rgb;
    vec3 previous = texture2D(inputImageTexture2, textureCoordinate2).rgb;
    gl_FragColor = vec4(mix(previous, current, vec3(0.05, 0.2, 0.5)), 1.0);
}
)";

// Zooms in and pulls the colour channels apart by an amount that grows with "scale". At 1 the
// coordinates equal uv and both shifts are 0, so the picture is unchanged. At 1.1 the view spans
// about 0.05 to 0.96 of the input, with red read 0.01 and blue 0.005 lower on both axes than
// green. The scale is a divisor and must not be 0.
const char* const kFragmentShake = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform float scale;
void main() {
    vec2 uv = textureCoordinate;
    vec2 c = vec2((scale - 1.0) * 0.5 + uv.x / scale, (scale - 1.0) * 0.5 + uv.y / scale);
    vec4 centre = texture2D(inputImageTexture, c);
    float red = texture2D(inputImageTexture, c - 0.1 * (scale - 1.0) * vec2(1.0, 1.0)).r;
    float blue = texture2D(inputImageTexture, c - 0.05 * (scale - 1.0) * vec2(1.0, 1.0)).b;
    gl_FragColor = vec4(red, centre.g, blue, centre.a);
}
)";

// The nine weights add up to 1, so an even area keeps its brightness. "hstep" and "vstep" choose
// the axis: (1, 0) blurs along x, (0, 1) along y, and a pass for each gives a blur in both
// directions. With radius 2 and resolution 1000 the taps lie 0.002 apart and reach 0.008 to either
// side. "resolution" is a divisor and must not be 0, and the output alpha is set to 1.
const char* const kFragmentBlur = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform float radius;
uniform float resolution;
uniform float hstep;
uniform float vstep;
void main() {
    vec2 uv = textureCoordinate;
    float blur = radius / resolution;
    vec2 s = blur * vec2(hstep, vstep);
    vec4 sum = texture2D(inputImageTexture, uv - 4.0 * s) * 0.0162162162;
    sum += texture2D(inputImageTexture, uv - 3.0 * s) * 0.0540540541;
    sum += texture2D(inputImageTexture, uv - 2.0 * s) * 0.1216216216;
    sum += texture2D(inputImageTexture, uv - 1.0 * s) * 0.1945945946;
    sum += texture2D(inputImageTexture, uv) * 0.2270270270;
    sum += texture2D(inputImageTexture, uv + 1.0 * s) * 0.1945945946;
    sum += texture2D(inputImageTexture, uv + 2.0 * s) * 0.1216216216;
    sum += texture2D(inputImageTexture, uv + 3.0 * s) * 0.0540540541;
    sum += texture2D(inputImageTexture, uv + 4.0 * s) * 0.0162162162;
    gl_FragColor = vec4(sum.rgb, 1.0);
}
)";

// The overlay covers at most half when "overlayOn" is 1: alpha 0.8 gives a weight of 0.4, and an
// opaque overlay 0.5. With "overlayOn" 0 the weight is 0 and the blurred colour passes unchanged.
// The alpha of the blurred picture is kept in either case.
const char* const kFragmentOverlay = R"(precision highp float;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform float overlayOn;
void main() {
    vec4 blurred = texture2D(inputImageTexture, textureCoordinate);
    vec4 overlay = texture2D(inputImageTexture2, textureCoordinate2);
    gl_FragColor = vec4(mix(blurred.rgb, overlay.rgb, overlay.a * 0.5 * overlayOn), blurred.a);
}
)";

}  // namespace korva::render::effect_shaders
