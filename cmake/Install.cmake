# Installation: the shared library, the headers under include/mivora (nothing from sources/), a
# CMake package (find_package(MivoraVideoSDK) -> Mivora::VideoSDK) and a pkg-config file
# (mivora-video-sdk.pc), all of the SDK's version. The resources the screens use (image.bundle)
# go to share/mivora by the rule in resources/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MIVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/MivoraVideoSDK)

install(TARGETS MivoraVideoSDK
  EXPORT MivoraVideoSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mivora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT MivoraVideoSDKTargets
  NAMESPACE Mivora::
  DESTINATION ${MIVORA_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MivoraVideoSDKConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/MivoraVideoSDKConfig.cmake
  INSTALL_DESTINATION ${MIVORA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/MivoraVideoSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/MivoraVideoSDKConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/MivoraVideoSDKConfigVersion.cmake
  DESTINATION ${MIVORA_CMAKE_DIR})

# pkg-config: paths relative to the .pc file's own prefix, so the tree can be moved.
file(RELATIVE_PATH MIVORA_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/mivora-video-sdk.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/mivora-video-sdk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mivora-video-sdk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
