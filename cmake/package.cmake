# Installing the program with its manual page, and a Debian package of both.
#
#   cmake --install build --strip [--prefix /usr/local]   bin/dashferry, share/man/man1/dashferry.1
#   (cd build && cpack)        builds the program alone, then dashferry_<version>_<arch>.deb
#
# The root CMakeLists.txt may install the program itself; it then sets
# DASHFERRY_PROGRAM_INSTALLED before including this file, so that the rule
# is not written twice.
include(GNUInstallDirs)

if(NOT DASHFERRY_PROGRAM_INSTALLED)
  install(TARGETS dashferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/man/dashferry.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dashferry)
# The program's own version text is 1.0-20221230; a hyphen would mark a
# Debian revision, so the date becomes a third part.
set(CPACK_PACKAGE_VERSION 1.0.20221230)
set(CPACK_PACKAGE_CONTACT "dashferry maintainers <dashferry@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "move dashboards, folders, data sources and API keys into and out of Grafana")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's dependencies come from the libraries the program links.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libstdc++6, libc6")
endif()
# The program is built with debugging information; the package need not carry it.
set(CPACK_STRIP_FILES ON)
# cpack builds what the package holds, the program, and nothing else: by
# default installing first builds every target, the test programs included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target dashferry")
include(CPack)

# The package, unpacked into a scratch root, runs and shows its page.
if(BUILD_TESTING)
  find_program(DPKG_DEB dpkg-deb)
  find_program(MAN_PROGRAM man)
  if(DPKG_DEB AND MAN_PROGRAM)
    add_test(NAME package_installs_program_and_page
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
    set_tests_properties(package_installs_program_and_page PROPERTIES TIMEOUT 300)
  else()
    message(WARNING "dpkg-deb or man missing (Debian packages dpkg, man-db): the package test is not run")
  endif()
endif()
