# Installation into the freedesktop layout, and the Debian package built from it.
include(GNUInstallDirs)

# One reverse-DNS id names the desktop entry, the icon and the AppStream component.
set(TERVON_APP_ID org.tervon.Tervon)
set(TERVON_RELEASE_DATE 2026-12-22)

# 16 and 32 are hand-drawn in resources/; tools/ renders the larger ones from the SVG.
set(TERVON_RENDERED_ICON_SIZES 48 64 128 256)
set(TERVON_ICON_BUILD_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)

install(TARGETS tervon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TERVON_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${CMAKE_SOURCE_DIR}/packaging/${TERVON_APP_ID}.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/packaging/${TERVON_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TERVON_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(icon_theme_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/resources/tervon.svg
    DESTINATION ${icon_theme_dir}/scalable/apps RENAME ${TERVON_APP_ID}.svg)
foreach(size IN ITEMS 16 32)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/tervon-${size}.png
        DESTINATION ${icon_theme_dir}/${size}x${size}/apps RENAME ${TERVON_APP_ID}.png)
endforeach()
foreach(size IN LISTS TERVON_RENDERED_ICON_SIZES)
    install(FILES ${TERVON_ICON_BUILD_DIR}/${size}x${size}/apps/${TERVON_APP_ID}.png
        DESTINATION ${icon_theme_dir}/${size}x${size}/apps)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervon)
set(CPACK_PACKAGE_VENDOR "The Tervon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat client for the Battle.net chat gateway")
set(CPACK_PACKAGE_DESCRIPTION
    "Tervon connects to a Battle.net chat gateway and shows a channel's talk as a coloured, timestamped log beside the list of the channel's members. A telnet console on port 9798 lets the user follow and join the chat from another machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tervon developers <maintainers@tervon.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libsecret is loaded at run time, where no scan of the linked libraries
# finds it, so it is always named. The scan, where
# dpkg-shlibdeps is there, adds the linked libraries with their versions;
# without it the whole list is given by hand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")   # a Secret Service for the password store
find_program(TERVON_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TERVON_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libqt6keychain1, libsecret-1-0")
endif()
include(CPack)
