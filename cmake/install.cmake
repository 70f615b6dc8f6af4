# What `cmake --install` puts under the prefix, and the Debian package CPack builds from it.
include(CMakePackageConfigHelpers)

set(VELLOC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velloc)

# The manual page, written at build time from the program's own switch tables.
add_executable(velloccmd_manpage ${CMAKE_SOURCE_DIR}/tools/velloccmd_manpage.cpp)
target_link_libraries(velloccmd_manpage PRIVATE velloc_internal)
target_compile_definitions(velloccmd_manpage PRIVATE VELLOC_VERSION="${PROJECT_VERSION}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/velloccmd.1
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:velloccmd_manpage> > ${CMAKE_BINARY_DIR}/velloccmd.1
  DEPENDS velloccmd_manpage VERBATIM)
add_custom_target(velloccmd_man ALL DEPENDS ${CMAKE_BINARY_DIR}/velloccmd.1)

# pkg-config: the prefix is found from the file's own place, so the tree may be moved.
file(RELATIVE_PATH VELLOC_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/velloc.pc.in ${CMAKE_BINARY_DIR}/velloc.pc @ONLY)

install(TARGETS velloc EXPORT VellocTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS velloccmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The message box window, loaded by name when a box is shown on a display.
install(TARGETS velloc_gtk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/velloc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/velloc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_BINARY_DIR}/velloccmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/frontends/velloc_example_main.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  RENAME velloc_example.c)

# find_package(Velloc): the imported target Velloc::velloc.
install(EXPORT VellocTargets NAMESPACE Velloc:: DESTINATION ${VELLOC_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VellocConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VellocConfig.cmake INSTALL_DESTINATION ${VELLOC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VellocConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VellocConfig.cmake ${CMAKE_BINARY_DIR}/VellocConfigVersion.cmake
  DESTINATION ${VELLOC_CMAKE_DIR})

# The Debian package: velloc_<version>_amd64.deb. The shared libraries it links are found by
# dpkg-shlibdeps; the browser and the fonts the pages are drawn with are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velloc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velloc developers <velloc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture web pages as images with headless Chromium")
set(CPACK_PACKAGE_DESCRIPTION
  "Velloc loads a page in headless Chromium, measures the whole rendered page and writes it as an image.\nThis package holds the C library libvelloc.so, its header, pkg-config and CMake files, and the console\nprogram velloccmd.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "chromium-headless-shell, fonts-noto-core, fonts-noto-cjk, fonts-noto-color-emoji, fonts-liberation2")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
