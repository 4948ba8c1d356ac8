/*
 * Holds the GLSL ES text of the vertex and fragment stages that ShaderCache pairs under program
 * names. A pair links when the varyings its fragment stage reads are declared with the same type
 * in its vertex stage, so a varying has to change on both sides. The YUV stages, and the merge
 * stages built on them, are joined from macro pieces by string literal concatenation. Attribute
 * and uniform names are the interface to the drawing code: ShaderProgram ignores an unknown name
 * silently, so a renamed uniform simply keeps its starting value of 0.
 */
#include "render/shader/ShaderSources.h"

namespace korva::render::shader_sources {

// ---------------------------------------------------------------------------------------------
// Vertex stages

const char* const kVertexQuad = R"(attribute vec2 aPos;
varying vec2 vTxt;
void main() {
    gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0);
    vTxt = aPos;
}
)";

const char* const kVertexMesh = R"(attribute vec2 aPos;
attribute vec3 aVtx;
uniform mat4 uProjMat;
uniform mat4 uTxtMat;
varying vec2 vTxt;
void main() {
    gl_Position = uProjMat * vec4(aVtx, 1.0);
    vTxt = (uTxtMat * vec4(aPos, 0.0, 1.0)).xy;
}
)";

// Like kVertexMesh, with a second coordinate for the video planes. vVid is vTxt mirrored
// vertically after uTxtMat has been applied, so a crop in that matrix moves the video as well:
// vTxt (0.25, 0.1) gives vVid (0.25, 0.9).
const char* const kVertexMerge = R"(attribute vec2 aPos;
attribute vec3 aVtx;
uniform mat4 uProjMat;
uniform mat4 uTxtMat;
varying vec2 vTxt;
varying vec2 vVid;
void main() {
    gl_Position = uProjMat * vec4(aVtx, 1.0);
    vTxt = (uTxtMat * vec4(aPos, 0.0, 1.0)).xy;
    vVid = vec2(vTxt.x, 1.0 - vTxt.y);
}
)";

// aPos goes to the fragment stage unchanged, with no texture matrix. aColor is interpolated
// between vertices, so a particle of one even colour needs the same value at each of its corners.
const char* const kVertexParticle = R"(attribute vec2 aPos;
attribute vec3 aVtx;
attribute vec4 aColor;
uniform mat4 uProjMat;
varying vec2 vTxt;
varying vec4 vColor;
void main() {
    gl_Position = uProjMat * vec4(aVtx, 1.0);
    vTxt = aPos;
    vColor = aColor;
}
)";

// vStep is the unit of the blur offsets in texture coordinates: 1/800 of the width across and
// uAspect/800 of the height down. The two are equally long in pixels when uAspect is width divided
// by height: at 1920 x 1080 the step is 1920 / 800 = 2.4 pixels across and 1.7778 / 800 * 1080 =
// 2.4 down.
const char* const kVertexBlurRelay = R"(attribute vec2 aPos;
uniform float uAspect;
varying vec2 vTxt;
varying vec2 vStep;
void main() {
    gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0);
    vTxt = aPos;
    vStep = vec2(1.0 / 800.0, uAspect / 800.0);
}
)";

// Draws a petal as a point sprite; aPosSak.w is its size. With w 1, uProjMat[1][1] 2, distance 10
// and uLength 1000 the point is 1 * 2 / 10 * 1000 * 0.5 = 100 pixels wide. vRotT is the rotation
// transposed by hand, as GLSL ES 1.00 has no transpose(), and so its inverse. Flipping lightN
// lights both faces. vStop is 0 while d lies within uDOF.y of uDOF.x; vDistFade halves for each
// uFade.y beyond uFade.x, 0.69315 being ln 2. uDOF.z, uFade.y and uFade.z are divisors and must
// not be 0.
const char* const kVertexSakura = R"(attribute vec4 aPosSak;
attribute vec3 aEulerSak;
uniform mat4 uProjMat;
uniform mat4 uLookMat;
uniform float uLength;
uniform vec3 uOffset;
uniform vec3 uDOF;
uniform vec3 uFade;
varying mat3 vRotT;
varying vec3 vNormal;
varying float vDiffuse;
varying float vSpecular;
varying float vStop;
varying float vAlphaFade;
varying float vDistFade;
const vec3 kLight = vec3(0.6917144638660746, 0.6917144638660746, -0.20751433915982237);
void main() {
    vec4 p = uLookMat * vec4(aPosSak.xyz + uOffset, 1.0);
    gl_Position = uProjMat * p;
    gl_PointSize = aPosSak.w * uProjMat[1][1] / -p.z * uLength * 0.5;
    float d = length(p.xyz);
    vAlphaFade = smoothstep(0.0, 1.0, (d - 0.1) / uFade.z);

    vec3 s = sin(aEulerSak);
    vec3 c = cos(aEulerSak);
    mat3 rx = mat3(1.0, 0.0, 0.0, 0.0, c.x, s.x, 0.0, -s.x, c.x);
    mat3 ry = mat3(c.y, 0.0, -s.y, 0.0, 1.0, 0.0, s.y, 0.0, c.y);
    mat3 rz = mat3(c.z, s.z, 0.0, -s.z, c.z, 0.0, 0.0, 0.0, 1.0);
    mat3 rot = rx * ry * rz;
    vRotT = mat3(rot[0][0], rot[1][0], rot[2][0],
                 rot[0][1], rot[1][1], rot[2][1],
                 rot[0][2], rot[1][2], rot[2][2]);
    vec3 n = rot[2];
    vNormal = n;

    vec3 lightN = n;
    if (dot(lightN, kLight) < 0.0) lightN = -lightN;
    vDiffuse = 0.4 + dot(kLight, lightN);
    vec3 eye = normalize(-p.xyz);
    if (dot(n, eye) > 0.0) {
        vSpecular = pow(max(dot(normalize(eye + kLight), n), 0.0), 20.0);
    } else {
        vSpecular = 0.0;
    }
    vStop = sqrt(clamp((abs(d - uDOF.x) - uDOF.y) / uDOF.z, 0.0, 1.0));
    vDistFade = min(1.0, exp((uFade.x - d) * 0.69315 / uFade.y));
}
)";

// ---------------------------------------------------------------------------------------------
// Fragment stages

const char* const kFragmentCopyHigh = R"(precision highp float;
uniform sampler2D uSrc;
varying vec2 vTxt;
void main() {
    gl_FragColor = texture2D(uSrc, vTxt);
}
)";

// The same copy as kFragmentCopyHigh at medium precision. That guarantees a relative precision of
// only 2^-10, so near 1.0 vTxt may move in steps of about 1/1024 of the texture.
const char* const kFragmentCopyMedium = R"(precision mediump float;
uniform sampler2D uSrc;
varying vec2 vTxt;
void main() {
    gl_FragColor = texture2D(uSrc, vTxt);
}
)";

// The vertex colour scales alpha as well as rgb: a texel (1, 1, 1, 0.5) under the colour (1, 0, 0,
// 0.5) gives (1, 0, 0, 0.25).
const char* const kFragmentParticle = R"(precision mediump float;
uniform sampler2D uSrc;
varying vec2 vTxt;
varying vec4 vColor;
void main() {
    gl_FragColor = texture2D(uSrc, vTxt) * vColor;
}
)";

// uAlpha scales alpha and leaves rgb alone, which suits blending by source alpha; premultiplied
// blending would need rgb scaled too. Alpha 0.8 with uAlpha 0.5 gives 0.4.
const char* const kFragmentSpirit = R"(precision mediump float;
uniform sampler2D uSrc;
uniform float uAlpha;
varying vec2 vTxt;
void main() {
    vec4 c = texture2D(uSrc, vTxt);
    gl_FragColor = vec4(c.rgb, c.a * uAlpha);
}
)";

// Finds where the view line through a sprite pixel meets the tilted petal and cuts the outline
// there. A petal seen edge-on is discarded first, because depth divides by vNormal.z. abs(xy.x)
// mirrors one half onto the other; the half is turned by 15 degrees and tested against an ellipse
// whose x radius differs on its two sides. e is negative inside and 0 on the outline. Alpha runs
// from 1 at e = -vStop through 0.5 at the outline to 0 at e = vStop; a vStop near 0 takes a hard
// edge and avoids the division.
const char* const kFragmentSakura = R"(precision highp float;
varying mat3 vRotT;
varying vec3 vNormal;
varying float vDiffuse;
varying float vSpecular;
varying float vStop;
varying float vAlphaFade;
varying float vDistFade;
void main() {
    if (abs(vNormal.z) < 0.0001) discard;
    vec2 pc = (gl_PointCoord - 0.5) * 2.0;
    // Along -z from the point coordinate onto the petal plane through the sprite's centre.
    float depth = dot(vNormal.xy, pc) / vNormal.z;
    vec3 onPlane = vec3(pc, -depth);
    vec2 xy = (vRotT * onPlane).xy;
    vec2 q = vec2(abs(xy.x), xy.y);
    q = vec2(q.x * 0.965925826289068 - q.y * 0.258819045102521,
             q.x * 0.258819045102521 + q.y * 0.965925826289068);
    vec2 radii = q.x < 0.0 ? vec2(0.18, 0.48) : vec2(0.29, 0.48);
    float e = length((q - vec2(0.0325, 0.012)) / radii) - 1.0;
    if (e > vStop) discard;
    vec3 colour = mix(vec3(1.0, 0.8, 0.75), vec3(1.0, 0.9, 0.87), e);
    float g = pow(max(xy.y * 0.5 + 0.5, 0.0), 0.35);
    colour *= vec3(1.0, g, g);
    colour *= mix(0.8, 1.0, pow(abs(xy.x), 0.3));
    vec3 lit = colour * vDiffuse + vec3(vSpecular);
    lit = mix(vec3(0.08, 0.03, 0.06), lit, vDistFade);
    float alpha = vStop <= 0.001 ? 1.0 : smoothstep(0.0, 1.0, 0.5 - e / (2.0 * vStop));
    gl_FragColor = vec4(lit * 0.92, alpha * vAlphaFade);
}
)";

// Finds detail as green minus blurred green. The weights 20 + 4 * 4 + 6 * 2 + 8 make 56, so an
// even area gives h = 0.5, which hardlight() keeps; other values are driven apart, 0.6 to 0.68 to
// 0.795 and on. uParam holds, in order, the luma exponent behind the mask a, the exponent applied
// to s, the soft light share and the share of the colour matrix, which turns white into (0.9894,
// 0.8866, 1.0). max(s, 0.0) is needed because pow() of a negative base is undefined. uStrength 0
// gives back the source colour.
const char* const kFragmentPreviewBty = R"(precision highp float;
uniform sampler2D uSrc;
uniform vec2 uStep;
uniform float uStrength;
uniform highp vec4 uParam;
varying vec2 vTxt;
float green(vec2 offset) {
    return texture2D(uSrc, vTxt + offset * uStep).g;
}
float hardlight(float x) {
    return x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - x) * (1.0 - x);
}
void main() {
    vec3 c = texture2D(uSrc, vTxt).rgb;
    float sum = c.g * 20.0;
    sum += (green(vec2(0.0, -3.0)) + green(vec2(0.0, 3.0)) + green(vec2(-3.0, 0.0)) + green(vec2(3.0, 0.0))) * 4.0;
    sum += (green(vec2(2.0, 6.0)) + green(vec2(6.0, 2.0)) + green(vec2(4.0, -5.0)) +
            green(vec2(-2.0, -6.0)) + green(vec2(-6.0, -2.0)) + green(vec2(-4.0, 5.0))) * 2.0;
    sum += green(vec2(4.0, 9.0)) + green(vec2(9.0, 4.0)) + green(vec2(9.0, -4.0)) + green(vec2(4.0, -9.0)) +
           green(vec2(-4.0, -9.0)) + green(vec2(-9.0, -4.0)) + green(vec2(-9.0, 4.0)) + green(vec2(-4.0, 9.0));
    float blurred = sum / 56.0;

    float h = c.g - blurred + 0.5;
    h = hardlight(h);
    h = hardlight(h);
    h = hardlight(h);
    h = hardlight(h);
    h = hardlight(h);

    float l = dot(c, vec3(0.299, 0.587, 0.114));
    float a = pow(l, uParam.x);
    vec3 s = c + (c - vec3(h)) * a * 0.1;
    s = clamp(pow(max(s, 0.0), vec3(uParam.y)), 0.0, 1.0);

    vec3 screen = 1.0 - (1.0 - s) * (1.0 - c);
    vec3 lighten = max(s, c);
    vec3 soft = 2.0 * c * s + c * c - 2.0 * c * c * s;
    vec3 o = mix(c, screen, a);
    o = mix(o, lighten, a);
    o = mix(o, soft, uParam.z);

    vec3 t = clamp(vec3(1.1102 * o.r - 0.0598 * o.g - 0.061 * o.b,
                        -0.0774 * o.r + 1.0826 * o.g - 0.1186 * o.b,
                        -0.0228 * o.r - 0.0228 * o.g + 1.1772 * o.b), 0.0, 1.0);
    o = mix(o, t, uParam.w);
    gl_FragColor = vec4(mix(c, o, uStrength), 1.0);
}
)";

// The cheaper form: 11 texture reads instead of 19, as the outer ring of 8 is gone, and four
// hardlight() rounds instead of five. The weights are already divided and add up to about 1. The
// colour matrix is left out, so uParam.w has no effect here. The uniforms keep the names and types
// of kFragmentPreviewBty, so the drawing code can set either variant the same way.
const char* const kFragmentPreviewBtyReduced = R"(precision highp float;
uniform sampler2D uSrc;
uniform vec2 uStep;
uniform float uStrength;
uniform highp vec4 uParam;
varying vec2 vTxt;
float green(vec2 offset) {
    return texture2D(uSrc, vTxt + offset * uStep).g;
}
float hardlight(float x) {
    return x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - x) * (1.0 - x);
}
void main() {
    vec3 c = texture2D(uSrc, vTxt).rgb;
    float blurred = c.g * 0.333333;
    blurred += green(vec2(0.0, -3.0)) * 0.104166 + green(vec2(0.0, 3.0)) * 0.104166 +
               green(vec2(-3.0, 0.0)) * 0.104167 + green(vec2(3.0, 0.0)) * 0.104167;
    blurred += green(vec2(2.0, 6.0)) * 0.041666 + green(vec2(6.0, 2.0)) * 0.041667 +
               green(vec2(4.0, -5.0)) * 0.041666 + green(vec2(-2.0, -6.0)) * 0.041667 +
               green(vec2(-6.0, -2.0)) * 0.041666 + green(vec2(-4.0, 5.0)) * 0.041667;

    float h = c.g - blurred + 0.5;
    h = hardlight(h);
    h = hardlight(h);
    h = hardlight(h);
    h = hardlight(h);

    float l = dot(c, vec3(0.299, 0.587, 0.114));
    float a = pow(l, uParam.x);
    vec3 s = c + (c - vec3(h)) * a * 0.1;
    s = clamp(pow(max(s, 0.0), vec3(uParam.y)), 0.0, 1.0);

    vec3 screen = 1.0 - (1.0 - s) * (1.0 - c);
    vec3 lighten = max(s, c);
    vec3 soft = 2.0 * c * s + c * c - 2.0 * c * c * s;
    vec3 o = mix(c, screen, a);
    o = mix(o, lighten, a);
    o = mix(o, soft, uParam.z);
    gl_FragColor = vec4(mix(c, o, uStrength), 1.0);
}
)";

// Swaps red and blue, so (1.0, 0.5, 0.25, 1.0) becomes (0.25, 0.5, 1.0, 1.0); a second pass would
// restore the picture.
const char* const kFragmentColorExchange = R"(precision mediump float;
uniform sampler2D uSrc;
varying vec2 vTxt;
void main() {
    gl_FragColor = texture2D(uSrc, vTxt).bgra;
}
)";

// Blurs rgb with 11 reads whose weights 2 + 4 * 1.5 + 6 make 14, so an even area keeps its colour.
// The farthest offsets are 6 steps, 6/800 of the width. Alpha is that of the centre texel, and
// uStrength goes from the source at 0 to the full blur at 1. It needs a vertex stage that supplies
// vStep.
const char* const kFragmentBlurRelay = R"(precision highp float;
uniform sampler2D uSrc;
uniform float uStrength;
varying vec2 vTxt;
varying vec2 vStep;
vec3 tap(vec2 offset) {
    return texture2D(uSrc, vTxt + offset * vStep).rgb;
}
void main() {
    vec4 c = texture2D(uSrc, vTxt);
    vec3 sum = c.rgb * 2.0;
    sum += (tap(vec2(0.0, -3.0)) + tap(vec2(0.0, 3.0)) + tap(vec2(-3.0, 0.0)) + tap(vec2(3.0, 0.0))) * 1.5;
    sum += tap(vec2(2.0, 6.0)) + tap(vec2(6.0, 2.0)) + tap(vec2(4.0, -5.0)) +
           tap(vec2(-2.0, -6.0)) + tap(vec2(-6.0, -2.0)) + tap(vec2(-4.0, 5.0));
    vec3 blur = sum / 14.0;
    gl_FragColor = vec4(mix(c.rgb, blur, uStrength), c.a);
}
)";

// The colour matrices, one GLSL snippet each: yuvToRgb(y, u, v) takes Y as sampled and U, V
// centred on 0. Every YUV program below is built on one of them.
#define KORVA_PRECISION "precision highp float;\n"
// Limited-range BT.601.
#define KORVA_YUV_BT601_LIMITED                                                                   \
    "vec3 yuvToRgb(float y, float u, float v) {\n"                                                \
    "    y = (y - 0.062745) * 1.164;\n"                                                           \
    "    return vec3(y + 1.596 * v, y - 0.391 * u - 0.813 * v, y + 2.018 * u);\n"                 \
    "}\n"
// Full-range matrix M709.
#define KORVA_YUV_M709_FULL                                                                       \
    "vec3 yuvToRgb(float y, float u, float v) {\n"                                                \
    "    return vec3(y + 1.57481 * v, y - 0.18732 * u - 0.46813 * v, y + 1.8556 * u);\n"          \
    "}\n"
// BT.709 video range: luma 16-235, chroma 16-240.
#define KORVA_YUV_BT709_LIMITED                                                                   \
    "vec3 yuvToRgb(float y, float u, float v) {\n"                                                \
    "    y = (y - 0.062745) * 1.164384;\n"                                                        \
    "    return vec3(y + 1.792741 * v, y - 0.213249 * u - 0.532909 * v, y + 2.112402 * u);\n"     \
    "}\n"
// Full-range matrix M601F.
#define KORVA_YUV_M601_FULL                                                                       \
    "vec3 yuvToRgb(float y, float u, float v) {\n"                                                \
    "    return vec3(y + 1.4 * v, y - 0.343 * u - 0.711 * v, y + 1.765 * u);\n"                   \
    "}\n"

// Three planes, or a Y plane and an interleaved U/V plane (U in luminance, V in alpha).
#define KORVA_PLANAR_MAIN                                                                         \
    "uniform sampler2D uTxtY;\n"                                                                  \
    "uniform sampler2D uTxtU;\n"                                                                  \
    "uniform sampler2D uTxtV;\n"                                                                  \
    "varying vec2 vTxt;\n"                                                                        \
    "void main() {\n"                                                                             \
    "    float y = texture2D(uTxtY, vTxt).r;\n"                                                   \
    "    float u = texture2D(uTxtU, vTxt).r - 0.5;\n"                                             \
    "    float v = texture2D(uTxtV, vTxt).r - 0.5;\n"                                             \
    "    gl_FragColor = vec4(yuvToRgb(y, u, v), 1.0);\n"                                          \
    "}\n"
// A luminance-alpha texture is sampled as (L, L, L, A), so the first byte of a pair is read from r
// and the second from a. Subtracting 0.5 centres the chroma: byte 0 gives -0.5 and byte 255 gives
// 0.5.
#define KORVA_SEMIPLANAR_MAIN                                                                     \
    "uniform sampler2D uTxtY;\n"                                                                  \
    "uniform sampler2D uTxtUV;\n"                                                                 \
    "varying vec2 vTxt;\n"                                                                        \
    "void main() {\n"                                                                             \
    "    float y = texture2D(uTxtY, vTxt).r;\n"                                                   \
    "    vec4 uv = texture2D(uTxtUV, vTxt);\n"                                                    \
    "    gl_FragColor = vec4(yuvToRgb(y, uv.r - 0.5, uv.a - 0.5), 1.0);\n"                        \
    "}\n"

// The order of the pieces matters: a fragment stage has no default float precision, and yuvToRgb()
// must be defined before main() calls it. With this matrix luma byte 16 becomes 0.0 and byte 235
// becomes (0.921569 - 0.062745) * 1.164, about 1.0.
const char* const kFragmentI420 = KORVA_PRECISION KORVA_YUV_BT601_LIMITED KORVA_PLANAR_MAIN;
// Converts as kFragmentI420 does but reads two textures, so uTxtUV takes the place of uTxtU and
// uTxtV.
const char* const kFragmentI420sp = KORVA_PRECISION KORVA_YUV_BT601_LIMITED KORVA_SEMIPLANAR_MAIN;
// Luma is used as sampled, so byte 16 stays at 0.063 instead of turning black; limited-range video
// would look washed out here. Strong chroma can leave the range: y 0.5 with v 0.5 gives red 1.29,
// which a normalised framebuffer clamps to 1.
const char* const kFragmentJ420 = KORVA_PRECISION KORVA_YUV_M709_FULL KORVA_PLANAR_MAIN;
const char* const kFragmentJ420sp = KORVA_PRECISION KORVA_YUV_M709_FULL KORVA_SEMIPLANAR_MAIN;
// The factor 1.164384 is 255/219 and stretches luma bytes 16 to 235 over 0 to 1. The chroma
// factors already contain the matching 255/224, so u and v are not scaled separately.
const char* const kFragmentV709sp = KORVA_PRECISION KORVA_YUV_BT709_LIMITED KORVA_SEMIPLANAR_MAIN;
// Shares its main() with the other planar stages. The planes are sampled with normalised
// coordinates, so the chroma planes may have the size of the luma plane or a smaller one.
const char* const kFragmentJ444 = KORVA_PRECISION KORVA_YUV_M601_FULL KORVA_PLANAR_MAIN;

// A Y plane and an interleaved V/U plane (V in luminance, U in alpha).
const char* const kFragmentNv21 = KORVA_PRECISION KORVA_YUV_BT601_LIMITED R"(uniform sampler2D uTxtY;
uniform sampler2D uTxtUV;
varying vec2 vTxt;
void main() {
    float y = texture2D(uTxtY, vTxt).r;
    vec4 vu = texture2D(uTxtUV, vTxt);
    gl_FragColor = vec4(yuvToRgb(y, vu.a - 0.5, vu.r - 0.5), 1.0);
}
)";

#undef KORVA_PLANAR_MAIN
#undef KORVA_SEMIPLANAR_MAIN

// The common start of the merge stages that need video colour; a stage adds its own uniforms and
// main() after it. The macros inside expand where this one is used, so their #undef lines have to
// stay below the last merge stage. Sampler uniforms start at 0, so until the drawing code gives
// each its own texture unit, they read the same one.
#define KORVA_MERGE_HEAD                                                                          \
    KORVA_PRECISION KORVA_YUV_M709_FULL                                                           \
    "uniform sampler2D uSrc;\n"                                                                   \
    "uniform sampler2D uTxtY;\n"                                                                  \
    "uniform sampler2D uTxtU;\n"                                                                  \
    "uniform sampler2D uTxtV;\n"                                                                  \
    "varying vec2 vTxt;\n"                                                                        \
    "varying vec2 vVid;\n"                                                                        \
    "vec3 video() {\n"                                                                            \
    "    float y = texture2D(uTxtY, vVid).r;\n"                                                   \
    "    float u = texture2D(uTxtU, vVid).r - 0.5;\n"                                             \
    "    float v = texture2D(uTxtV, vVid).r - 0.5;\n"                                             \
    "    return yuvToRgb(y, u, v);\n"                                                             \
    "}\n"

const char* const kFragmentMerScreen = KORVA_MERGE_HEAD R"(void main() {
    vec4 src = texture2D(uSrc, vTxt);
    vec3 vid = video();
    gl_FragColor = vec4(1.0 - (1.0 - src.rgb) * (1.0 - vid), src.a);
}
)";

// The video is added without being scaled by the mask, so it has to arrive already multiplied by
// it. With mask 0.25, source 0.8 and video 0.1 the result is 0.8 * 0.75 + 0.1 = 0.7. The mask is
// the raw sample of uTxtY1, with no range conversion.
const char* const kFragmentMerMinus = KORVA_MERGE_HEAD R"(uniform sampler2D uTxtY1;
void main() {
    vec4 src = texture2D(uSrc, vTxt);
    float a = texture2D(uTxtY1, vVid).r;
    gl_FragColor = vec4(src.rgb * (1.0 - a) + video(), src.a);
}
)";

// Uses the video's luma alone as a multiplier, so it does without the YUV conversion and the
// chroma samplers. Luma 1.0 keeps the source and 0.0 makes it black; 0.5 turns 0.8 into 0.4.
const char* const kFragmentMerDark = R"(precision highp float;
uniform sampler2D uSrc;
uniform sampler2D uTxtY;
varying vec2 vTxt;
varying vec2 vVid;
void main() {
    vec4 src = texture2D(uSrc, vTxt);
    float a = texture2D(uTxtY, vVid).r;
    gl_FragColor = vec4(src.rgb * a, src.a);
}
)";

// Plain addition: black video changes nothing, and a sum such as 0.7 + 0.6 = 1.3 ends at 1.0 in a
// normalised framebuffer.
const char* const kFragmentMerAdd = KORVA_MERGE_HEAD R"(void main() {
    vec4 src = texture2D(uSrc, vTxt);
    gl_FragColor = vec4(src.rgb + video(), src.a);
}
)";

// Unlike kFragmentMerMinus it scales the video by the mask itself, so the video carries its full
// colour: mask 0.25, source 0.8 and video 0.4 give 0.6 + 0.1 = 0.7. Mask 0 shows the source and
// mask 1 the video.
const char* const kFragmentMerSimple = KORVA_MERGE_HEAD R"(uniform sampler2D uTxtY1;
void main() {
    vec4 src = texture2D(uSrc, vTxt);
    float a = texture2D(uTxtY1, vVid).r;
    gl_FragColor = vec4(src.rgb * (1.0 - a) + video() * a, src.a);
}
)";

#undef KORVA_MERGE_HEAD
#undef KORVA_YUV_BT601_LIMITED
#undef KORVA_YUV_M709_FULL
#undef KORVA_YUV_M601_FULL
#undef KORVA_YUV_BT709_LIMITED
#undef KORVA_PRECISION

}  // namespace korva::render::shader_sources
