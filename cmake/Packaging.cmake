# The Debian package: `cpack -G DEB` in the build folder builds
# tessaway-quorvel_<version>_<arch>.deb from whatever `cmake --install` puts
# under the prefix (the program, the plugin's view, the now-playing helper and
# its host script, the LV2 plugin bundle, the desktop entry, the icon and the
# AppStream metainfo), installed under /usr. Included after every folder, so
# that all install rules are known.

# ---------------------------------------------------------------------------
# THE VIEW'S FONT: the Debian package of the font family the view asks for.
# This is the one place to change when the view's font changes.
set(QRVL_VIEW_FONT_PACKAGE "fonts-lato")
# ---------------------------------------------------------------------------

# What a package needs besides the libraries the binaries link (those
# dpkg-shlibdeps works out): the sound server and its session manager, which
# route the captured applications, perl, the now-playing helper's host, and
# DejaVu for the view's symbols that its own face lacks.
set(QRVL_PACKAGE_RUNTIME
    "pipewire (>= 0.3.48), wireplumber, perl-base (>= 5.30), ${QRVL_VIEW_FONT_PACKAGE}, fonts-dejavu-core")

# The files a Debian package must carry for itself.
set(QRVL_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tessaway-quorvel)
# A fresh build folder has no package/ yet, and gzip's output file would
# silently not be written without it.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/package/changelog.gz RESULT_VARIABLE qrvl_gzip)
if(NOT qrvl_gzip EQUAL 0)
  message(FATAL_ERROR "could not compress the package's changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
  DESTINATION ${QRVL_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaway-quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane Audio")
set(CPACK_PACKAGE_CONTACT "Orvane Audio <support@tessaway.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare your mix with reference tracks at matched loudness")
set(CPACK_PACKAGE_DESCRIPTION "Tessaway Quorvel plays your mix (your DAW, through the Tessaway Quorvel
LV2 plugin) side by side with two reference tracks from any player
application or audio file, switching between them instantly and at
matched loudness.

Around the switching: sync start, loops, seeking, a blind test, automatic
A/B switching, listen modes and band filters, a loudness and spectrum
analyzer and level notes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessaway.audio/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QRVL_PACKAGE_RUNTIME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
include(CPack)

# For the package test: where the bundle lands, and whether this tree builds
# the plugin at all (the bundle is then required in the package).
set(QRVL_LV2_BUNDLE_REL ${CMAKE_INSTALL_LIBDIR}/lv2/tessaway-quorvel.lv2)
if(EXISTS ${PROJECT_SOURCE_DIR}/plugin/CMakeLists.txt)
  set(QRVL_HAS_PLUGIN 1)
else()
  set(QRVL_HAS_PLUGIN 0)
endif()
