/*
 * Makes small iris, eyebrow and lash templates and a matching synthetic face, all computed from
 * formulas so that a test can predict the pixels. Each Make function fills a description that the
 * test may alter, and its Write function then turns that into bytes through MakeupTemplateWriter.
 * Pictures hold a luma plane followed by interleaved chroma pairs, with the alpha or mask as a
 * separate plane. The face and MirrorFrame share one rule of reflection, x to width - 1 - x.
 */
#include "support/MakeupTemplatesA.h"

#include "support/MakeupTemplateWriter.h"

#include <algorithm>
#include <cmath>

namespace mivora::test::face {

namespace {

using Pt = Zelko_FL51PT_KEY_POINT_2D;
constexpr float kPi = 3.14159265f;

// The picture must already have its full size: the pairs start right after the w x h luma bytes
// and run to the end of the vector.
void FillChroma(std::vector<uint8_t>& picture, int w, int h, uint8_t first, uint8_t second) {
    const size_t luma = static_cast<size_t>(w) * h;
    for (size_t i = luma; i + 1 < picture.size(); i += 2) picture[i] = first, picture[i + 1] = second;
}

// Linear interpolation of y over points sorted by x.
float Along(const std::vector<Pt>& chain, float x) {
    // The chain must not be empty. Left of its first point and right of its last, the end's y is
    // held.
    if (x <= chain.front().x) return chain.front().y;
    for (size_t i = 1; i < chain.size(); ++i)
        if (x <= chain[i].x) {
            // Getting here means x is greater than the previous point's x and at most this one's,
            // so the divisor is positive even if the chain repeats an x. Between (2, 9) and (9,
            // 4), x = 5.5 gives f = 0.5 and y = 6.5.
            const float f = (x - chain[i - 1].x) / (chain[i].x - chain[i - 1].x);
            return chain[i - 1].y + f * (chain[i].y - chain[i - 1].y);
        }
    return chain.back().y;
}

// Turns a distance inside an edge into coverage: 0 on the edge or outside it, 255 from `width`
// inwards. A distance of 1 with width 2 gives 127, as the fraction is cut off.
uint8_t Feather(float d, float width) { return static_cast<uint8_t>(255.0f * std::clamp(d / width, 0.0f, 1.0f)); }

}  // namespace

// Drops the leading four bytes, which in a buffer from the writers here are the total size. A
// buffer with nothing beyond them gives an empty result.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& buffer) {
    return buffer.size() <= 4 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buffer.begin() + 4, buffer.end());
}

IrisTemplate MakeIrisTemplate() {
    IrisTemplate t;
    t.picture.assign(TemplatePictureBytes(t.width, t.height), 0);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const float d = std::hypot(static_cast<float>(x - t.centreX), static_cast<float>(y - t.centreY));
            // Luma rises by 8 per pixel from the centre and is 10 lower on the left: 5 pixels to
            // the right gives 100, 5 to the left 90, so a flipped picture can be told apart. The
            // value fits a byte only while the distance stays below 24.5.
            t.picture[static_cast<size_t>(y) * t.width + x] = static_cast<uint8_t>(60 + 8 * d - (x < t.centreX ? 10 : 0));
        }
    FillChroma(t.picture, t.width, t.height, 90, 170);
    t.alpha.assign(static_cast<size_t>(t.width) * t.height, 255);
    return t;
}

// Neither plane is preceded by a length, and their sizes are not checked against width and height,
// so a changed description is written just as it stands.
std::vector<uint8_t> WriteIrisTemplate(const IrisTemplate& t) {
    MakeupTemplateWriter w;
    w.BeginTemplate(1, t.version)
        .I32(t.radius)
        .I32(t.centreX)
        .I32(t.centreY)
        .I32(t.width)
        .I32(t.height)
        .F32(t.unused)
        .Bytes(t.picture)
        .Bytes(t.alpha);
    // The stage's "int not used" at copy offset 8 is the type word of the common header.
    return w.Finish();
}

EyebrowTemplate MakeEyebrowTemplate() {
    EyebrowTemplate t;
    t.points.assign(12, Pt{0, 0});
    t.points[0] = {2, 9};
    t.points[1] = {45, 7};
    // Point numbers do not run along the brow: these tables list them from left to right for each
    // edge, with points 0 and 1 as the shared ends.
    const int topOrder[5] = {4, 5, 2, 6, 7}, bottomOrder[5] = {8, 9, 3, 10, 11};
    const float xs[5] = {9, 16, 23, 30, 37}, topY[5] = {4, 3, 3, 3, 4}, bottomY[5] = {12, 12, 11, 11, 10};
    for (int i = 0; i < 5; ++i) {
        t.points[topOrder[i]] = {xs[i], topY[i]};
        t.points[bottomOrder[i]] = {xs[i], bottomY[i]};
    }
    std::vector<Pt> top{t.points[0]}, bottom{t.points[0]};
    for (int i = 0; i < 5; ++i) top.push_back(t.points[topOrder[i]]), bottom.push_back(t.points[bottomOrder[i]]);
    top.push_back(t.points[1]);
    bottom.push_back(t.points[1]);
    t.picture.assign(TemplatePictureBytes(t.width, t.height), 40);
    FillChroma(t.picture, t.width, t.height, 150, 110);
    t.alpha.assign(static_cast<size_t>(t.width) * t.height, 0);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The distance to the nearest of the top edge, bottom edge, left end and right end,
            // negative outside. At x = 23 the edges lie at y 3 and 11: y = 7 gives 4 and full
            // alpha, y = 4 gives 1 and alpha 127.
            const float d = std::min({fy - Along(top, fx), Along(bottom, fx) - fy, fx - 2.0f, 45.0f - fx});
            t.alpha[static_cast<size_t>(y) * t.width + x] = Feather(d, 2.0f);
        }
    return t;
}

std::vector<uint8_t> WriteEyebrowTemplate(const EyebrowTemplate& t) {
    MakeupTemplateWriter w;
    // The count comes from the vector itself, so adding or removing points keeps it in step with
    // the pairs that follow.
    w.BeginTemplate(10, t.version).I32(static_cast<int32_t>(t.points.size()));
    for (const Pt& p : t.points) w.F32(p.x).F32(p.y);
    w.I32(t.width).I32(t.height).Bytes(t.picture).Bytes(t.alpha);
    return w.Finish();
}

LashTemplate MakeLashTemplate(uint32_t type) {
    LashTemplate t;
    t.type = type;
    t.points.assign(21, Pt{0, 0});
    // Upper lashes grow up from a lid arching up; lower lashes down from a lid arching down.
    const bool lower = type == 7;
    const float dir = lower ? 1.0f : -1.0f;
    const float base = lower ? 10.0f : 22.0f;
    const int lidOrder[9] = {0, 5, 3, 6, 2, 7, 4, 8, 1};
    // The lid is half a sine wave from x = 4 to x = 60, flat beyond, with its peak 6 pixels from
    // the base. At x = 32 it is at y = 16 for both kinds: 22 - 6 for upper, 10 + 6 for lower.
    auto lidY = [&](float x) {
        return base + dir * 6.0f * std::sin(kPi * std::clamp((x - 4.0f) / 56.0f, 0.0f, 1.0f));
    };
    for (int i = 0; i < 9; ++i) {
        const float x = 4.0f + 7.0f * i;
        t.points[lidOrder[i]] = {x, lidY(x)};
        // Each lid point has its tip 9 places later, 12 pixels out in the direction of growth. For
        // upper lashes, lid point 2 at (32, 16) pairs with tip point 11 at (32, 4).
        t.points[lidOrder[i] + 9] = {x, lidY(x) + dir * 12.0f};
    }
    t.points[18] = {31.5f, base - dir * 6.0f};
    t.points[19] = {0.0f, base + dir * 8.0f};
    t.points[20] = {63.0f, base + dir * 8.0f};
    t.picture.assign(TemplatePictureBytes(t.width, t.height), 100);
    FillChroma(t.picture, t.width, t.height, 140, 120);
    t.mask.assign(static_cast<size_t>(t.width) * t.height, 0);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float out = dir * (fy - lidY(fx));  // distance from the lid toward the tips
            // The mask covers the band between 2 and 11 pixels from the lid. The two limits meet
            // at 4.5, below the feather width of 5, so it never reaches 255. For upper lashes at x
            // = 32, y = 10, the distance out is 6, d is 4 and the mask 204.
            const float d = std::min({out - 2.0f, 12.0f - out - 1.0f, fx - 5.0f, 59.0f - fx});
            t.mask[static_cast<size_t>(y) * t.width + x] = Feather(d, 5.0f);
        }
    return t;
}

std::vector<uint8_t> WriteLashTemplate(const LashTemplate& t) {
    MakeupTemplateWriter w;
    w.BeginTemplate(t.type, t.version).U32(t.colour).I32(static_cast<int32_t>(t.points.size()));
    for (const Pt& p : t.points) w.F32(p.x).F32(p.y);
    w.I32(t.width).I32(t.height).Bytes(t.picture).Bytes(t.mask).U32(t.trailing);
    return w.Finish();
}

SymmetricFace MakeSymmetricFace(int width, int height, float eyeHalfHeight, float lowerHalfHeight) {
    // NaN stands for "not given" and makes the lower lid's opening 0.8 of the upper one's; zero is
    // kept as a real height.
    if (std::isnan(lowerHalfHeight)) lowerHalfHeight = 0.8f * eyeHalfHeight;
    SymmetricFace f;
    f.width = width;
    f.height = height;
    const float xc = (width - 1) / 2.0f;
    const float eyeY = height * 0.5f, browY = eyeY - 28.0f;
    // Eye 1, on the left of the image. Off the pixel grid by 0.3, so that no lid point scaled about
    // the eye's centre lands on a half pixel (a tie rounds the same way on both sides, which is
    // not the mirror image).
    const float eyeCx = std::round(xc - 40.0f) - 0.3f;
    auto mirror = [&](Pt p) { return Pt{static_cast<float>(width - 1) - p.x, p.y}; };

    // Smooth symmetric picture: skin shading by the distance from the centre line, darker
    // smooth bands where the brows and the eyes are.
    f.frame.assign(static_cast<size_t>(width) * height + static_cast<size_t>(height / 2) * width, 0);
    auto lumaAt = [&](float x, float y) {
        // Only the distance from the centre line enters the formula, which makes both halves equal
        // by construction. ex is then 0 at either eye's centre, so one term draws both brows and
        // another both eyes.
        const float dx = std::fabs(x - xc);
        float v = 150.0f - 0.15f * dx + 0.1f * (y - eyeY);
        const float ex = dx - (xc - eyeCx);
        v -= 40.0f * std::exp(-(ex * ex / 300.0f + (y - browY) * (y - browY) / 20.0f));
        v -= 50.0f * std::exp(-(ex * ex / 200.0f + (y - eyeY) * (y - eyeY) / 30.0f));
        return std::clamp(v, 0.0f, 255.0f);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f.frame[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(lumaAt(static_cast<float>(x), static_cast<float>(y)));
    uint8_t* uv = f.frame.data() + static_cast<size_t>(width) * height;
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            // A chroma pair spans columns 2c and 2c + 1, so its distance is measured from their
            // midpoint. With an even width, pair c and pair width / 2 - 1 - c get equal values.
            const float dx = std::fabs(2.0f * c + 0.5f - xc);
            uv[static_cast<size_t>(r) * width + 2 * c] = static_cast<uint8_t>(110.0f + 0.05f * dx);
            uv[static_cast<size_t>(r) * width + 2 * c + 1] = static_cast<uint8_t>(155.0f - 0.04f * dx + 0.05f * r);
        }

    Zelko_FL51PT_FACE_RESULT& rec = f.record;
    Pt* eye1 = rec.organContour;
    Pt* eye2 = rec.organContour + 32;
    eye1[0] = {eyeCx - 20.0f, eyeY};
    eye1[1] = {eyeCx + 20.0f, eyeY};
    // Points 2 to 8 follow the upper lid from left to right, and the point 7 places later lies
    // below each on the lower lid. The opening is widest at k = 5, where x is the eye's centre and
    // s is 1.
    for (int k = 2; k <= 8; ++k) {
        const float x = eyeCx - 20.0f + 5.0f * (k - 1);
        const float s = std::sin(kPi * (x - eyeCx + 20.0f) / 40.0f);
        eye1[k] = {x, eyeY - eyeHalfHeight * s};
        eye1[k + 7] = {x, eyeY + lowerHalfHeight * s};
    }
    const float irisR = 7.0f;
    for (int k = 0; k < 16; ++k) {
        const float a = k * 22.5f * kPi / 180.0f;
        eye1[16 + k] = {eyeCx + irisR * std::cos(a), eyeY + irisR * std::sin(a)};
    }
    // Eye 2: the mirror image read from its inner corner.
    eye2[0] = mirror(eye1[1]);
    eye2[1] = mirror(eye1[0]);
    // Mirroring reverses left and right, so each lid is read backwards to keep the second eye's
    // points running from left to right too.
    for (int i = 0; i < 7; ++i) {
        eye2[2 + i] = mirror(eye1[8 - i]);
        eye2[9 + i] = mirror(eye1[15 - i]);
    }
    // Mirroring turns angle a into 180 degrees - a, which is index 8 - k modulo 16. Point 0, the
    // right of the second iris, comes from point 8, and point 9 from point 15.
    for (int k = 0; k < 16; ++k) eye2[16 + k] = mirror(eye1[16 + (k <= 8 ? 8 - k : 24 - k)]);
    rec.irisCentre[0] = {eyeCx, eyeY};
    rec.irisCentre[1] = mirror(rec.irisCentre[0]);
    rec.irisRadius = irisR;

    // Brows: first brow 0 outer end, 1 inner end, 4, 5, 2, 6, 7 top edge, 8, 9, 3, 10, 11 bottom.
    Pt* brow = rec.organContour + 98;
    const float bx0 = std::round(eyeCx) - 24.0f;
    brow[0] = {bx0, browY + 2.0f};
    brow[1] = {bx0 + 48.0f, browY};
    const int topOrder[5] = {4, 5, 2, 6, 7}, bottomOrder[5] = {8, 9, 3, 10, 11};
    const float topDy[5] = {-4, -5, -5, -5, -4}, bottomDy[5] = {4, 4, 3, 3, 3};
    for (int i = 0; i < 5; ++i) {
        brow[topOrder[i]] = {bx0 + 8.0f * (i + 1), browY + topDy[i]};
        brow[bottomOrder[i]] = {bx0 + 8.0f * (i + 1), browY + bottomDy[i]};
    }
    // Gives the second brow's index for each point of the first. Read from left to right, the
    // second brow then has the first one's order plus 12: its top edge is 16, 17, 14, 18, 19.
    const int second[12] = {13, 12, 14, 15, 19, 18, 17, 16, 23, 22, 21, 20};
    for (int k = 0; k < 12; ++k) brow[second[k]] = mirror(brow[k]);
    // Mouth: a symmetric ellipse (not read by these stages, filled for completeness).
    for (int k = 0; k < 34; ++k) {
        const float a = 2.0f * kPi * k / 34.0f;
        rec.organContour[64 + k] = {xc + 24.0f * std::cos(a), eyeY + 50.0f + 8.0f * std::sin(a)};
    }
    return f;
}

std::vector<uint8_t> MirrorFrame(const std::vector<uint8_t>& frame, int width, int height) {
    std::vector<uint8_t> out(frame.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * width + x] = frame[static_cast<size_t>(y) * width + width - 1 - x];
    const size_t luma = static_cast<size_t>(width) * height;
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            const size_t d = luma + static_cast<size_t>(r) * width + 2 * c;
            // Pairs move as units and keep their byte order, since reversing single bytes would
            // swap the two chroma channels. At width 4, pair 0 takes its bytes from pair 1.
            const size_t s = luma + static_cast<size_t>(r) * width + 2 * (width / 2 - 1 - c);
            out[d] = frame[s];
            out[d + 1] = frame[s + 1];
        }
    return out;
}

}  // namespace mivora::test::face
