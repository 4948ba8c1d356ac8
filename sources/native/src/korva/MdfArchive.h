// Private to the framework's .cpp files: the Boost.Serialization text-archive bodies.
//
// A message type T provides `template <class Ar> void serialize(Ar&, unsigned)`; the .cpp that
// owns T writes KORVA_MDF_REGISTER(T) once, which instantiates MdfWriteBody<T> / MdfReadBody<T>
// there (and with them Boost's serialiser singletons for T, built during static initialisation).
//
// Threading: the functions keep no state of their own; any thread.
#pragma once

#include <sstream>
#include <string>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>

#include "korva/MdfMsg.h"

namespace korva {

template <class T>
bool MdfWriteBody(const T& obj, std::string& out) noexcept {
    try {
        std::ostringstream os;
        {
            boost::archive::text_oarchive ar(os);
            ar << obj;
        }
        out = os.str();
        return true;
    } catch (...) {
        return false;
    }
}

template <class T>
bool MdfReadBody(const MdfMsg& msg, T& obj) noexcept {
    try {
        std::string text;
        if (!MdfBodyText(msg, text)) return false;
        std::istringstream is(text);
        boost::archive::text_iarchive ar(is);
        ar >> obj;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace korva

#define KORVA_MDF_REGISTER(T)                                                         \
    template bool korva::MdfWriteBody<T>(const T&, std::string&) noexcept;            \
    template bool korva::MdfReadBody<T>(const korva::MdfMsg&, T&) noexcept
