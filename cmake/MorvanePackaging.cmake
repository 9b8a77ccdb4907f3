# `cpack -G DEB` in the build directory: one Debian package of everything `cmake --install`
# puts in place, under /usr. Its library dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "morvane")
set(CPACK_PACKAGE_CONTACT "morvane maintainers <morvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "TIFF structure reader: the pMorvane.cMorvane component and its command-line client")
set(CPACK_PACKAGE_DESCRIPTION
  "Reports a TIFF file's header, walks its chain of image file directories and lists every tag
entry with its values rendered as text, without decoding a pixel. The package holds the client
morvane, the component module, the platform library it runs on, the public headers, CMake and
pkg-config files, a sample file, the manual page and bash completion.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# dpkg-shlibdeps reads them off the binaries: libc, libstdc++, and libnettle for the client's
# SHA-256 (the map page's hashes), so the package depends on nettle's runtime (libnettle8)
# without naming a release's package here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared library in /usr/lib: a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
include(CPack)
