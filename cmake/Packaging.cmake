# Installing the program like a desktop program, and its Debian package.
#
#   cmake --install build --prefix /usr/local      # or any prefix
#   cpack --config build/CPackConfig.cmake -B build/package
#
# The program finds its pages and the Stream Deck packages beside its own
# executable (/proc/self/exe, links resolved), so the three live together in a
# private folder and bin/ holds a relative link to the program:
#
#   <prefix>/lib/peldra-studio/peldra-studio       the program
#   <prefix>/lib/peldra-studio/ui/                 its pages, fonts, pictures, sounds
#   <prefix>/lib/peldra-studio/integrations/       the Stream Deck plugin and profile
#   <prefix>/bin/peldra-studio -> ../lib/peldra-studio/peldra-studio
#   <prefix>/share/applications/com.peldra.studio.desktop
#   <prefix>/share/metainfo/com.peldra.studio.metainfo.xml
#   <prefix>/share/icons/hicolor/{scalable,<n>x<n>}/apps/com.peldra.studio.{svg,png}
#   <prefix>/share/man/man1/peldra-studio.1.gz
#   <prefix>/share/doc/peldra-studio/{copyright,changelog.gz}
#
# The streamer's data (~/.config/PELDRA Studio) belongs to no package: the
# package has no maintainer scripts, so removing or purging it leaves the data.

include(GNUInstallDirs)

set(PELDRA_APP_ID com.peldra.studio)
set(PELDRA_PACKAGE_NAME peldra-studio)
set(PELDRA_RELEASE_DATE 2026-12-30)
set(PELDRA_INSTALL_APPDIR lib/${PELDRA_PACKAGE_NAME} CACHE STRING
  "Folder under the prefix that holds the program with its ui/ and integrations/")
# Square PNG sizes of the hicolor theme, besides the scalable SVG.
set(PELDRA_ICON_SIZES 16 22 24 32 48 64 128 256 512)

set(packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})

# A new version needs its changelog entry first.
file(STRINGS ${packaging_src}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PELDRA_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for ${PROJECT_VERSION}: ${changelog_top}")
endif()

configure_file(${packaging_src}/${PELDRA_APP_ID}.metainfo.xml.in
  ${packaging_out}/${PELDRA_APP_ID}.metainfo.xml @ONLY)

# ---- made at build time ------------------------------------------------------

find_program(PELDRA_GZIP gzip REQUIRED)
find_program(PELDRA_RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin

# The program's own logo is the one source of every icon.
set(icon_svg ${PROJECT_SOURCE_DIR}/ui/assets/logo.svg)
set(packaging_outputs "")
foreach(size ${PELDRA_ICON_SIZES})
  set(png ${packaging_out}/icons/${size}x${size}/${PELDRA_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
    COMMAND ${PELDRA_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND packaging_outputs ${png})
endforeach()

# Debian wants documentation compressed at the highest level, without a time stamp.
configure_file(${packaging_src}/${PELDRA_PACKAGE_NAME}.1 ${packaging_out}/${PELDRA_PACKAGE_NAME}.1 @ONLY)
foreach(doc ${packaging_out}/${PELDRA_PACKAGE_NAME}.1 ${packaging_src}/changelog)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND ${PELDRA_GZIP} -9 -n -c ${doc} > ${packaging_out}/${name}.gz
    DEPENDS ${doc}
    VERBATIM)
  list(APPEND packaging_outputs ${packaging_out}/${name}.gz)
endforeach()

add_custom_target(peldra_packaging ALL DEPENDS ${packaging_outputs})

# bin/peldra-studio: relative, so it holds in any prefix and in a package's root.
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${PELDRA_INSTALL_APPDIR}/peldra-studio)
file(CREATE_LINK ${link_target} ${packaging_out}/peldra-studio SYMBOLIC)

# ---- install rules -----------------------------------------------------------

install(TARGETS peldra-studio peldra-cut RUNTIME DESTINATION ${PELDRA_INSTALL_APPDIR})
install(FILES ${packaging_out}/peldra-studio DESTINATION ${CMAKE_INSTALL_BINDIR})
if(PELDRA_UI)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/ui/ DESTINATION ${PELDRA_INSTALL_APPDIR}/ui)
endif()
install(DIRECTORY ${PELDRA_STREAMDECK_INTEGRATIONS}/ DESTINATION ${PELDRA_INSTALL_APPDIR}/integrations)

install(FILES ${packaging_src}/${PELDRA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_out}/${PELDRA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${PELDRA_APP_ID}.svg)
foreach(size ${PELDRA_ICON_SIZES})
  install(FILES ${packaging_out}/icons/${size}x${size}/${PELDRA_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${packaging_out}/${PELDRA_PACKAGE_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_src}/copyright ${packaging_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PELDRA_PACKAGE_NAME})

# ---- the Debian package ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PELDRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR PELDRA)
set(CPACK_PACKAGE_CONTACT "PELDRA <dev@peldra.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for TikTok LIVE streamers")
set(CPACK_PACKAGE_DESCRIPTION [=[
PELDRA Studio finds a streamer's TikTok LIVE room and turns its chat, gifts,
likes, follows, shares, subscriptions and battles into alerts, games and
overlay pages. A broadcasting program such as OBS loads the overlays as
browser sources from the studio's local web server; a phone on the same
network becomes a remote deck, and an Elgato Stream Deck plugin is included.

The streamer's settings and media live in ~/.config/PELDRA Studio and are
kept when the package is removed.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)  # xz on every core
# Depends: computed by dpkg-shlibdeps from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link shows. WebKitGTK itself depends on GStreamer's base and
# good plugins (MP3 sound effects, WebM, Ogg) but only recommends the rest:
# - gstreamer1.0-libav: H.264/AAC, the MP4 videos of the media library;
# - a GStreamer sound output, without which alerts and speech are silent;
# - fonts-noto-color-emoji: the pages' emoji font for viewers' names and chat.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire | gstreamer1.0-alsa, fonts-noto-color-emoji")

include(CPack)

# The tests start the installed program, which needs its pages.
if(PELDRA_TESTS AND PELDRA_UI)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
endif()
