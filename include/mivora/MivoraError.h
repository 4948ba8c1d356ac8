// An error as the public classes report it to their delegates: a domain naming the part that
// failed ("videostitch", "videodub", "AudioPlayer", "AudioPanel", ...), a code (a public negative
// code or the failing part's own code) and a readable text.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

struct MivoraError {
    std::string domain;
    int64_t code = 0;
    std::string text;
};
