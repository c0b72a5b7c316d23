# Installing Vesk as a desktop app: the icons rendered from their drawing, the
# desktop entry and AppStream metadata, install() rules for any prefix, the
# Debian package (CPack) and the signed, relocatable release bundle.

# The icon: one drawing, rendered at the usual sizes into the bundle (so a
# bundle that is not installed still finds it) and installed into hicolor.
find_program(VESK_RSVG_CONVERT rsvg-convert REQUIRED)
set(VESK_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/icons/app.vesk.desktop.svg)
set(VESK_ICON_DIR ${VESK_BUNDLE_DIR}/share/vesk/icons/hicolor)
set(VESK_ICON_FILES ${VESK_ICON_DIR}/scalable/apps/app.vesk.desktop.svg)
add_custom_command(OUTPUT ${VESK_ICON_DIR}/scalable/apps/app.vesk.desktop.svg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_ICON_DIR}/scalable/apps
  COMMAND ${CMAKE_COMMAND} -E copy ${VESK_ICON_SVG} ${VESK_ICON_DIR}/scalable/apps/app.vesk.desktop.svg
  DEPENDS ${VESK_ICON_SVG} VERBATIM)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${VESK_ICON_DIR}/${size}x${size}/apps/app.vesk.desktop.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_ICON_DIR}/${size}x${size}/apps
    COMMAND ${VESK_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VESK_ICON_SVG}
    DEPENDS ${VESK_ICON_SVG} VERBATIM)
  list(APPEND VESK_ICON_FILES ${png})
endforeach()
add_custom_target(vesk_icons ALL DEPENDS ${VESK_ICON_FILES})
add_dependencies(vesk vesk_icons)

configure_file(${CMAKE_SOURCE_DIR}/packaging/app.vesk.desktop.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/app.vesk.desktop.metainfo.xml @ONLY)
# Debian wants the changelog and the manual page compressed without a time
# stamp, so that two builds give the same bytes.
find_program(VESK_GZIP gzip REQUIRED)
foreach(doc debian/changelog vesk.1)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "${VESK_GZIP} -9nc \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/packaging/${doc}
      ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${doc} VERBATIM)
  list(APPEND VESK_PACKAGING_DOCS ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(vesk_packaging_docs ALL DEPENDS ${VESK_PACKAGING_DOCS})
add_dependencies(vesk vesk_packaging_docs)

# `cmake --install build --prefix P` lays the bundle out as P/bin/vesk beside
# P/share/vesk and P/lib/vesk (the paths the app finds from its own
# executable), and adds what the desktop looks for. The signed manifest is
# left out: an installed copy belongs to whoever installed it and never
# replaces itself.
install(TARGETS vesk RUNTIME DESTINATION bin)
install(TARGETS vesk-web-extension LIBRARY DESTINATION lib/vesk/web-extensions)
install(TARGETS vesk-atspi-windows RUNTIME DESTINATION lib/vesk)
install(DIRECTORY ${VESK_BUNDLE_DIR}/share/vesk/ DESTINATION share/vesk
  PATTERN manifest.json EXCLUDE PATTERN manifest.sig EXCLUDE PATTERN desktop EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/app.vesk.desktop.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/app.vesk.desktop.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${VESK_ICON_DIR}/ DESTINATION share/icons/hicolor)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vesk.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/vesk)

# The Debian package: `cpack --config build/CPackConfig.cmake` after a build
# of `vesk` (scripts/package.sh does both). Under /usr the package manager
# owns updates: the copy has no signed manifest, so self-update reports
# itself unsupported, and a bundle under /usr is never installable.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${VESK_VERSION_STRING})
set(CPACK_PACKAGE_CONTACT "The Vesk developers <developers@${VESK_UPDATE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell for a web-based personal assistant")
set(CPACK_PACKAGE_DESCRIPTION "Vesk hosts a personal assistant's web app in its own window and gives it\n\
what a browser tab cannot have: computer use (screenshots, pointer and keyboard\n\
actions, opening apps and files) under the person's own switches, the desktop\n\
calendar, tasks and location, dictation and spoken replies, a quick chat panel\n\
on a global shortcut, a tray item and sign-in kept in the desktop keyring.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VESK_UPDATE_DOMAIN}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop services Vesk talks to over D-Bus or sockets: it starts without
# them and says what is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gnome-keyring | keepassxc, evolution-data-server, geoclue-2.0, pulseaudio | pipewire-pulse, speech-dispatcher")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# The signed release bundle for self-update: a relocatable archive of bin/vesk,
# share/vesk and lib/vesk, signed by vesk-sign. Configure with the secret key:
#   cmake -S . -B build -DVESK_RELEASE_KEY=release.key -DVESK_RELEASE_URL=https://...
#   ninja -C build release_bundle
set(VESK_RELEASE_KEY "" CACHE FILEPATH "Secret release key file (vesk-sign keygen) for the release_bundle target")
set(VESK_RELEASE_URL "" CACHE STRING "Address the release archive will be published at")
add_custom_target(release_bundle
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/release_bundle.sh $<TARGET_FILE:vesk-sign> ${VESK_BUNDLE_DIR}
    ${CMAKE_BINARY_DIR}/release "${VESK_RELEASE_KEY}" "${VESK_RELEASE_URL}" ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  DEPENDS vesk vesk-sign
  VERBATIM USES_TERMINAL)
