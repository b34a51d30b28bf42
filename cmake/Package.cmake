# The desktop integration, the manual page and the Debian package.
#
#   cmake --install build --prefix /usr/local   installs into a prefix
#   cd build && cpack -G DEB                    makes kestrow_<version>-1_<arch>.deb
#
# The package holds what the install rules install, under /usr. Its runtime
# dependencies come from dpkg-shlibdeps run on the binary, plus a Chinese font
# for the windows.

set(KESTROW_PACKAGE_CONTACT "Kestrow developers <kestrow@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package (Name <address>)")
set(CPACK_PACKAGE_CONTACT "${KESTROW_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

install(TARGETS kestrow kestrow-gui RUNTIME DESTINATION lib/kestrow)
install(PROGRAMS data/desktop/kestrow-launcher.sh DESTINATION bin RENAME kestrow)
install(FILES data/desktop/kestrow.desktop DESTINATION share/applications)
install(FILES data/desktop/kestrow.svg DESTINATION share/icons/hicolor/scalable/apps)
configure_file(data/desktop/io.github.kestrow.Kestrow.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/doc/io.github.kestrow.Kestrow.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/io.github.kestrow.Kestrow.metainfo.xml
        DESTINATION share/metainfo)

# The manual page and the package's change log, compressed the way Debian
# keeps them (gzip -9n: no name or time stamp, so rebuilds are identical).
if(UNIX)
  configure_file(data/man/kestrow.1.in ${CMAKE_BINARY_DIR}/doc/kestrow.1 @ONLY)
  # The same page in Chinese, which man(1) shows under a zh_CN locale.
  configure_file(data/man/zh_CN/kestrow.1.in ${CMAKE_BINARY_DIR}/doc/zh_CN/kestrow.1 @ONLY)
  configure_file(data/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)
  set(compressed)
  foreach(name IN ITEMS kestrow.1 zh_CN/kestrow.1 changelog.Debian)
    set(src ${CMAKE_BINARY_DIR}/doc/${name})
    set(out ${CMAKE_BINARY_DIR}/doc/gz/${name}.gz)
    get_filename_component(outDir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outDir}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${CMAKE_BINARY_DIR}/doc/gz/${name}
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/doc/gz/${name}
      DEPENDS ${src} VERBATIM)
    list(APPEND compressed ${out})
  endforeach()
  add_custom_target(kestrow_docs ALL DEPENDS ${compressed})
  add_dependencies(kestrow kestrow_docs)
  install(FILES ${CMAKE_BINARY_DIR}/doc/gz/kestrow.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_BINARY_DIR}/doc/gz/zh_CN/kestrow.1.gz DESTINATION share/man/zh_CN/man1)
  install(FILES ${CMAKE_BINARY_DIR}/doc/gz/changelog.Debian.gz data/debian/copyright
          DESTINATION share/doc/kestrow)
  install(FILES data/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME kestrow)
endif()

set(CPACK_PACKAGE_NAME kestrow)
set(CPACK_PACKAGE_VENDOR "Kestrow developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch tool for PS Vita game packages (Chinese UI)")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrow turns a collection of PS Vita games (VPK packages, and ZIP or RAR
archives that hold a game) into PSP-save folders that the installer on the
handheld picks up. Around that conversion it classifies VPKs, records
TITLE_ID and TITLE of games, searches a game table and scans game modules
for dangerous system functions.

The user interface is in Chinese; every tool also runs from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows use a Chinese font; Qt's own Chinese texts (确定, 取消) come with
# its translations; a game table link opens through xdg-open. 7-Zip is used
# only when the user puts it into the program folder.
# libcrypto is loaded at the first hash (platform/sha256.cpp), so
# dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-zenhei | fonts-noto-cjk, libssl3 | libssl3t64")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "7zip")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
