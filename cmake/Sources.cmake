# The library. Every .cpp under sources/ belongs to it; adding a file needs no change here
# (CONFIGURE_DEPENDS re-globs on the next build).
#
# Each source is compiled once, with hidden visibility, into the object library mivora_objects
# (eight sources to a unit), or mivora_face_objects for the face engine's (see below):
#  - MivoraVideoSDK (libMivoraVideoSDK.so) is made of those objects and exports only what the
#    headers under include/mivora mark MIVORA_EXPORT. It is what is installed.
#  - MivoraVideoSDK_static is an archive of the same objects for the test suites, benchmarks and
#    tools that reach internals; they link it through MivoraVideoSDK_internal, which also gives
#    them the private include folders (sources/...).
#  - With MIVORA_SANITIZE, MivoraVideoSDK_asan is the same sources compiled again under
#    AddressSanitizer and UndefinedBehaviorSanitizer, for the test suites' sanitized programs.
file(GLOB_RECURSE MIVORA_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/sources/*.cpp
  ${PROJECT_SOURCE_DIR}/sources/*.c)

set(MIVORA_PRIVATE_INCLUDES
  ${PROJECT_SOURCE_DIR}/sources/native/src
  ${PROJECT_SOURCE_DIR}/sources)
set(MIVORA_PRIVATE_DEPS
  Threads::Threads PkgConfig::FFMPEG PkgConfig::EGL PkgConfig::GLES2 PkgConfig::PANGOCAIRO
  PkgConfig::OPENAL PkgConfig::CURL PkgConfig::JPEG PkgConfig::HEIF PkgConfig::WEBP PkgConfig::LCMS2 PNG::PNG ZLIB::ZLIB
  Boost::serialization mivora_yuv)

# The library's precompiled header: the standard headers most of its sources use (nearly all that
# a batch of sources parses is the standard library's). Built once per object library, with its
# flags.
set(MIVORA_LIBRARY_PCH
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <string> <thread>
  <unordered_map> <utility> <vector> <GLES2/gl2.h>)

# The face engine's sources compile one by one (their file-local helpers share names). Its pixel
# loops are written over contiguous bytes so that they vectorise; -O2 leaves most of them scalar,
# so they build with -O3 outside the Debug (ThreadSanitizer) configuration, as does the rest of
# the face engine (descriptors, tracking).
set(MIVORA_FACE_SOURCES ${MIVORA_SOURCES})
list(FILTER MIVORA_FACE_SOURCES INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/sources/face/")
list(FILTER MIVORA_SOURCES EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/sources/face/")

# mivora_add_objects(<target> <sanitized> <unity> <sources>...): one object library of the kit.
# Sanitized ones are compiled under AddressSanitizer and UndefinedBehaviorSanitizer at -O1 (see
# MivoraVideoSDK_asan below).
function(mivora_add_objects target sanitized unity)
  add_library(${target} OBJECT ${ARGN})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    UNITY_BUILD ${unity}
    UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_include_directories(${target} PRIVATE ${MIVORA_PRIVATE_INCLUDES})
  target_include_directories(${target} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE ${MIVORA_PRIVATE_DEPS})
  if(sanitized)
    target_compile_options(${target} PRIVATE ${MIVORA_ASAN_FLAGS} -O1 -g1 -UNDEBUG)
  endif()
  target_precompile_headers(${target} PRIVATE ${MIVORA_LIBRARY_PCH})
endfunction()

mivora_add_objects(mivora_objects OFF ${MIVORA_UNITY_BUILD} ${MIVORA_SOURCES})
mivora_add_objects(mivora_face_objects OFF OFF ${MIVORA_FACE_SOURCES})
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(mivora_face_objects PRIVATE -O3)
endif()
set(MIVORA_OBJECTS $<TARGET_OBJECTS:mivora_objects> $<TARGET_OBJECTS:mivora_face_objects>)

# Where the kit looks for its installed resources unless the application or the environment names
# another directory: share/mivora beside the loaded library's folder (the path between them as
# installed), else the configured prefix's.
file(RELATIVE_PATH MIVORA_LIB_TO_RESOURCE_DIR ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_DATADIR}/mivora)
set_source_files_properties(${PROJECT_SOURCE_DIR}/sources/sdk/support/MivoraVideoSDKInfo.cpp PROPERTIES
  COMPILE_DEFINITIONS MIVORA_SDK_VERSION="${PROJECT_VERSION}")
set_source_files_properties(${PROJECT_SOURCE_DIR}/sources/sdk/support/MivoraPathManager.cpp PROPERTIES
  COMPILE_DEFINITIONS "MIVORA_INSTALL_RESOURCE_DIR=\"${CMAKE_INSTALL_FULL_DATADIR}/mivora\";MIVORA_LIB_TO_RESOURCE_DIR=\"${MIVORA_LIB_TO_RESOURCE_DIR}\"")

add_library(MivoraVideoSDK SHARED ${MIVORA_OBJECTS})
add_library(Mivora::VideoSDK ALIAS MivoraVideoSDK)
# The shared library's file version and SONAME (libMivoraVideoSDK.so.0) count its binary
# interface, not the SDK's releases.
set_target_properties(MivoraVideoSDK PROPERTIES
  VERSION 0.1
  SOVERSION 0
  EXPORT_NAME VideoSDK)
target_include_directories(MivoraVideoSDK INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(MivoraVideoSDK PRIVATE ${MIVORA_PRIVATE_DEPS})
# An application links only what it calls; a missing symbol of the kit itself is an error here,
# not in the application.
target_compile_features(MivoraVideoSDK INTERFACE cxx_std_20)
include(${PROJECT_SOURCE_DIR}/cmake/ExportMap.cmake)
target_link_options(MivoraVideoSDK PRIVATE -Wl,--no-undefined -Wl,--as-needed
  -Wl,--version-script=${MIVORA_EXPORT_MAP})
set_property(TARGET MivoraVideoSDK APPEND PROPERTY LINK_DEPENDS ${MIVORA_EXPORT_MAP})

add_library(MivoraVideoSDK_static STATIC ${MIVORA_OBJECTS})
target_link_libraries(MivoraVideoSDK_static PUBLIC ${MIVORA_PRIVATE_DEPS})

# The private include folders (and the dependencies' headers) without a library: what the test
# suites' objects compile against, so that the same objects link with either build of the library.
add_library(MivoraVideoSDK_headers INTERFACE)
target_include_directories(MivoraVideoSDK_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/include ${MIVORA_PRIVATE_INCLUDES})
target_include_directories(MivoraVideoSDK_headers SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_link_libraries(MivoraVideoSDK_headers INTERFACE ${MIVORA_PRIVATE_DEPS})

add_library(MivoraVideoSDK_internal INTERFACE)
target_link_libraries(MivoraVideoSDK_internal INTERFACE MivoraVideoSDK_headers MivoraVideoSDK_static)

# MIVORA_SANITIZE: the library once more, instrumented by AddressSanitizer and
# UndefinedBehaviorSanitizer (MivoraVideoSDK_asan, an archive for the suites' <suite>_asan
# programs). It is compiled at -O1 (unoptimised instrumented code runs the suites several times
# slower, for a quarter more compile time), with assertions on and line tables only (the reports
# name files and lines; full debug information would double its build). Programs that link it
# get the sanitizers' runtimes.
if(MIVORA_SANITIZE)
  mivora_add_objects(mivora_objects_asan ON ${MIVORA_UNITY_BUILD} ${MIVORA_SOURCES})
  mivora_add_objects(mivora_face_objects_asan ON OFF ${MIVORA_FACE_SOURCES})
  # gcc leaves float-to-int conversions out of -fsanitize=undefined. The face engine turns model
  # and landmark values into pixel indexes, so its conversions are checked too.
  target_compile_options(mivora_face_objects_asan PRIVATE
    -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
  add_library(MivoraVideoSDK_asan STATIC
    $<TARGET_OBJECTS:mivora_objects_asan> $<TARGET_OBJECTS:mivora_face_objects_asan>)
  target_link_libraries(MivoraVideoSDK_asan PUBLIC MivoraVideoSDK_headers ${MIVORA_PRIVATE_DEPS})
  target_link_options(MivoraVideoSDK_asan INTERFACE -fsanitize=address,undefined)
endif()

# Two sources whose private state holds file-local types (gcc warns when such a type is seen
# through an included file) and the public progress HUD (its class shares its name with the
# screens' own HUD, in another namespace) compile alone.
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/sources/platform/dispatch/Clock.cpp
  ${PROJECT_SOURCE_DIR}/sources/platform/photos/PhotoLibrary.cpp
  ${PROJECT_SOURCE_DIR}/sources/sdk/ui/PublicProgressHUD.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
