# The one shared library. Every .cpp under sources/ belongs to it; adding a file needs no
# change here (CONFIGURE_DEPENDS re-globs on the next build).
file(GLOB_RECURSE MIVORA_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/sources/*.cpp
  ${PROJECT_SOURCE_DIR}/sources/*.c)

add_library(MivoraVideoSDK SHARED ${MIVORA_SOURCES})
target_include_directories(MivoraVideoSDK
  PUBLIC
    ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/sources/native/src
    ${PROJECT_SOURCE_DIR}/sources)
target_include_directories(MivoraVideoSDK SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
target_link_libraries(MivoraVideoSDK
  PUBLIC
    Threads::Threads
    PkgConfig::FFMPEG
  PRIVATE
    PkgConfig::EGL PkgConfig::GLES2 PkgConfig::PANGOCAIRO PkgConfig::OPENAL
    PNG::PNG ZLIB::ZLIB Boost::serialization mivora_yuv)
# Internal code reaches libyuv, GL and friends; tests that reach internals need the same
# headers, so expose the include paths (not the link) to them through this interface target.
add_library(MivoraVideoSDK_internal INTERFACE)
target_link_libraries(MivoraVideoSDK_internal INTERFACE
  MivoraVideoSDK PkgConfig::EGL PkgConfig::GLES2 PkgConfig::PANGOCAIRO PkgConfig::OPENAL
  PNG::PNG ZLIB::ZLIB Boost::serialization mivora_yuv)
target_include_directories(MivoraVideoSDK_internal SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

# The face engine's pixel loops are written over contiguous bytes so that they vectorise; -O2
# leaves most of them scalar, so its plain image and matrix functions build with -O3 outside
# the Debug (sanitizer) configuration, as does the rest of the face engine (descriptors, tracking).
file(GLOB_RECURSE MIVORA_FACE_PIXEL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sources/face/*.cpp)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_source_files_properties(${MIVORA_FACE_PIXEL_SOURCES} PROPERTIES COMPILE_OPTIONS "-O3")
endif()
