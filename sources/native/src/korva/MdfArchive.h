// Private to the framework's .cpp files: the Boost.Serialization text-archive bodies.
//
// A message type T provides `template <class Ar> void serialize(Ar&, unsigned)`; the .cpp that
// owns T writes KORVA_MDF_REGISTER(T) once, which instantiates MdfWriteBody<T> / MdfReadBody<T>
// there (and with them Boost's serialiser singletons for T, built during static initialisation).
//
// Threading: the functions keep no state of their own; any thread.
#pragma once

#include <locale>
#include <sstream>
#include <string>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>

#include "korva/MdfMsg.h"
#include "platform/sync/ExitGate.h"

namespace korva {

/// A use of the serialiser singletons. Boost destroys them at exit, while the framework's threads
/// may still be passing messages: an exit handler, registered after each message type's first use
/// (its singletons are built by then, so it runs before their destruction), waits for the uses
/// under way on other threads (for a while) and refuses later ones; a refused body is neither
/// written nor read.
struct MdfArchiveTag;
using MdfArchiveGate = platform::sync::ExitGate<MdfArchiveTag>;

class MdfArchiveUse : public MdfArchiveGate::Scope {
public:
    /// Registers the exit handler (again: the last registration runs first).
    static bool closeAtExit();
};

template <class T>
bool MdfWriteBody(const T& obj, std::string& out) noexcept {
    MdfArchiveUse use;
    if (!use) return false;
    try {
        std::ostringstream os;
        os.imbue(std::locale::classic());  // numbers with a point and no grouping, whatever the global locale
        {
            boost::archive::text_oarchive ar(os);
            ar << obj;
        }
        out = os.str();
    } catch (...) {
        return false;
    }
    static const bool gated = MdfArchiveUse::closeAtExit();
    return gated;
}

template <class T>
bool MdfReadBody(const MdfMsg& msg, T& obj) noexcept {
    MdfArchiveUse use;
    if (!use) return false;
    try {
        std::string text;
        if (!MdfBodyText(msg, text)) return false;
        std::istringstream is(text);
        is.imbue(std::locale::classic());
        boost::archive::text_iarchive ar(is);
        ar >> obj;
    } catch (...) {
        return false;
    }
    static const bool gated = MdfArchiveUse::closeAtExit();
    return gated;
}

}  // namespace korva

#define KORVA_MDF_REGISTER(T)                                                         \
    template bool korva::MdfWriteBody<T>(const T&, std::string&) noexcept;            \
    template bool korva::MdfReadBody<T>(const korva::MdfMsg&, T&) noexcept
