// Plain geometry values of the public API: a size, a point and a rectangle in doubles.
//
// Threading: plain values; any thread. The library's UI stand-in (its private Geometry.h) builds
// on these types and adds the "{w, h}" text form used by "project.json".
#pragma once

#include <mivora/MivoraExport.h>

struct MivoraSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const MivoraSize&, const MivoraSize&) = default;
};

struct MivoraPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const MivoraPoint&, const MivoraPoint&) = default;
};

struct MivoraRect {
    MivoraPoint origin;
    MivoraSize size;
    friend bool operator==(const MivoraRect&, const MivoraRect&) = default;
};
