# Installation and package checks, plus the demo gateway test's link to the
# gateway library.
#
# This file has two modes. Included from tests/CMakeLists.txt it declares the
# tests; run as `cmake -DCHECK=<name> ... -P packaging.cmake` it is the check
# itself. A check whose tool is missing prints the skip marker and CTest
# reports it as skipped rather than failed.

set(TERVON_SKIP_MARKER "tervon-packaging-skip:")

if(NOT CMAKE_SCRIPT_MODE_FILE)
    if(TARGET tst_demogateway AND TARGET tervon_demo_gateway)
        target_link_libraries(tst_demogateway PRIVATE tervon_demo_gateway)
        target_compile_definitions(tst_demogateway PRIVATE
            TERVON_DEMO_GATEWAY_PATH="$<TARGET_FILE:tervon-demo-gateway>")
        add_dependencies(tst_demogateway tervon-demo-gateway)
    endif()

    # The freedesktop installation and the .deb are the Linux build's.
    if(WIN32)
        return()
    endif()

    # A list would split into separate arguments: pass the sizes joined by commas.
    string(REPLACE ";" "," icon_sizes "16;32;${TERVON_RENDERED_ICON_SIZES}")
    foreach(check IN ITEMS desktop_entry metainfo install deb)
        add_test(NAME packaging_${check}
            COMMAND ${CMAKE_COMMAND}
                -DCHECK=${check}
                -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                -DAPP_ID=${TERVON_APP_ID}
                -DCPACK=${CMAKE_CPACK_COMMAND}
                -DICON_SIZES=${icon_sizes}
                -P ${CMAKE_CURRENT_LIST_FILE})
        set_tests_properties(packaging_${check} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            SKIP_REGULAR_EXPRESSION "${TERVON_SKIP_MARKER}"
            TIMEOUT 300)
    endforeach()
    return()
endif()

# ---- script mode ----------------------------------------------------------

string(REPLACE "," ";" ICON_SIZES "${ICON_SIZES}")
set(scratch ${BUILD_DIR}/packaging-test/${CHECK})

function(require_tool variable program package)
    find_program(${variable} ${program})
    if(NOT ${variable})
        message(FATAL_ERROR "${TERVON_SKIP_MARKER} ${program} is not installed (Debian package ${package})")
    endif()
endfunction()

function(run_quietly)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command} failed (${rc}):\n${out}")
    endif()
endfunction()

# Every file the installed program needs, relative to the prefix.
function(expected_files result)
    set(files
        bin/tervon
        share/applications/${APP_ID}.desktop
        share/metainfo/${APP_ID}.metainfo.xml
        share/icons/hicolor/scalable/apps/${APP_ID}.svg)
    foreach(size IN LISTS ICON_SIZES)
        list(APPEND files share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
    endforeach()
    set(${result} ${files} PARENT_SCOPE)
endfunction()

# A PNG's width and height are the big-endian words at offsets 16 and 20.
function(check_png_size path size)
    file(READ ${path} header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 32 8 width_hex)
    string(SUBSTRING "${header}" 40 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
        message(FATAL_ERROR "${path} is ${width}x${height}, expected ${size}x${size}")
    endif()
endfunction()

function(check_tree prefix)
    expected_files(files)
    foreach(file IN LISTS files)
        if(NOT EXISTS ${prefix}/${file})
            message(FATAL_ERROR "missing from the installation: ${file}")
        endif()
    endforeach()
    foreach(size IN LISTS ICON_SIZES)
        check_png_size(${prefix}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png ${size})
    endforeach()
endfunction()

# What the program printed, less the lines that come from this test's
# surroundings rather than from normal use: the offscreen platform cannot
# propagate size hints (the desktop's xcb platform can), and without a session
# bus the credential store cannot be reached.
function(unexpected_output text result)
    string(REPLACE "This plugin does not support propagateSizeHints()\n" "" text "${text}")
    if(NOT DEFINED ENV{DBUS_SESSION_BUS_ADDRESS})
        string(REGEX REPLACE "Credential store: [^\n]*\n" "" text "${text}")
    endif()
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Starts the program from `bindir` beside a scratch tervon.ini, with a scratch
# home, and expects it still running after two seconds and silent: on the
# offscreen platform at scale 1 and at a high-dpi scale, and on a real X
# server when xvfb-run is there.
function(check_starts bindir)
    file(WRITE ${bindir}/tervon.ini "[Setup]\r\nUsername=demo\r\nServer=127.0.0.1:9\r\nPassword=demo\r\n")
    set(home ${scratch}/home)
    file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/cache ${home}/runtime)
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(ENV{HOME} ${home})
    set(ENV{XDG_CONFIG_HOME} ${home}/config)
    set(ENV{XDG_DATA_HOME} ${home}/data)
    set(ENV{XDG_CACHE_HOME} ${home}/cache)
    if(NOT DEFINED ENV{XDG_RUNTIME_DIR})
        set(ENV{XDG_RUNTIME_DIR} ${home}/runtime)
    endif()

    foreach(scale IN ITEMS 1 2)
        set(ENV{QT_QPA_PLATFORM} offscreen)
        set(ENV{QT_SCALE_FACTOR} ${scale})
        # On the time-out execute_process kills the child it started.
        execute_process(COMMAND ${bindir}/tervon
            WORKING_DIRECTORY ${scratch}
            TIMEOUT 2
            RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT rc MATCHES "timeout")
            message(FATAL_ERROR "${bindir}/tervon (offscreen, scale ${scale}) ended early (${rc}):\n${out}${err}")
        endif()
        unexpected_output("${out}${err}" printed)
        if(NOT printed STREQUAL "")
            message(FATAL_ERROR "${bindir}/tervon (offscreen, scale ${scale}) printed:\n${printed}")
        endif()
        if(NOT "${out}${err}" STREQUAL "")
            message(STATUS "offscreen, scale ${scale}, printed (tolerated here):\n${out}${err}")
        endif()
    endforeach()
    unset(ENV{QT_SCALE_FACTOR})

    find_program(xvfb_run xvfb-run)
    if(NOT xvfb_run)
        message(STATUS "xvfb-run is not installed (Debian packages xvfb, xauth): no check on a real X server")
        return()
    endif()
    set(ENV{QT_QPA_PLATFORM} xcb)
    # timeout ends the program with SIGTERM and answers 124; xvfb-run then stops its server.
    execute_process(COMMAND ${xvfb_run} -a timeout 3 ${bindir}/tervon
        WORKING_DIRECTORY ${scratch}
        TIMEOUT 30
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(ENV{QT_QPA_PLATFORM} offscreen)
    if(NOT rc EQUAL 124)
        message(FATAL_ERROR "${bindir}/tervon (xcb) ended early (${rc}):\n${out}${err}")
    endif()
    unexpected_output("${out}${err}" printed)
    if(NOT printed STREQUAL "")
        message(FATAL_ERROR "${bindir}/tervon (xcb) printed:\n${printed}")
    endif()
endfunction()

file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})

if(CHECK STREQUAL "desktop_entry")
    require_tool(validator desktop-file-validate desktop-file-utils)
    # It reports hints with a zero exit code, so any output counts as a failure.
    execute_process(COMMAND ${validator} ${SOURCE_DIR}/packaging/${APP_ID}.desktop
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
        message(FATAL_ERROR "desktop-file-validate (${rc}):\n${out}")
    endif()

elseif(CHECK STREQUAL "metainfo")
    require_tool(appstreamcli appstreamcli appstream)
    run_quietly(${appstreamcli} validate --no-net --strict ${BUILD_DIR}/packaging/${APP_ID}.metainfo.xml)

elseif(CHECK STREQUAL "install")
    set(prefix ${scratch}/prefix)
    run_quietly(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    check_tree(${prefix})
    find_program(appstreamcli appstreamcli)
    if(appstreamcli)
        # Checks the metainfo, the desktop entry and the icon together.
        run_quietly(${appstreamcli} validate-tree --no-net ${prefix})
    endif()
    check_starts(${prefix}/bin)

elseif(CHECK STREQUAL "deb")
    require_tool(dpkg_deb dpkg-deb dpkg)
    run_quietly(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${scratch}/out)
    file(GLOB debs ${scratch}/out/*.deb)
    list(LENGTH debs count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one .deb in ${scratch}/out, found: ${debs}")
    endif()

    execute_process(COMMAND ${dpkg_deb} -f ${debs} Package Section Depends
        RESULT_VARIABLE rc OUTPUT_VARIABLE fields)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -f failed (${rc})")
    endif()
    if(NOT fields MATCHES "Package: tervon\n" OR NOT fields MATCHES "Section: net\n")
        message(FATAL_ERROR "unexpected control fields:\n${fields}")
    endif()
    string(REGEX MATCH "Depends: [^\n]*" depends "${fields}")
    foreach(package IN ITEMS libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6
                             libqt6keychain1 libsecret-1-0)
        if(NOT depends MATCHES "[ ,]${package}( |,|$)")
            message(FATAL_ERROR "${package} is missing from ${depends}")
        endif()
    endforeach()

    execute_process(COMMAND ${dpkg_deb} -c ${debs} RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -c failed (${rc})")
    endif()
    string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" entries "${listing}")
    set(packaged)
    foreach(entry IN LISTS entries)
        string(STRIP "${entry}" entry)
        string(REGEX REPLACE "^\\./usr/" "" entry "${entry}")
        list(APPEND packaged ${entry})
    endforeach()
    expected_files(files)
    foreach(file IN LISTS files)
        list(FIND packaged ${file} found)
        if(found EQUAL -1)
            message(FATAL_ERROR "missing from the package: /usr/${file}\n${listing}")
        endif()
    endforeach()
    foreach(file IN LISTS packaged)
        list(FIND files ${file} found)
        if(found EQUAL -1)
            message(FATAL_ERROR "unexpected file in the package: /usr/${file}")
        endif()
    endforeach()

    run_quietly(${dpkg_deb} -x ${debs} ${scratch}/root)
    check_tree(${scratch}/root/usr)
    check_starts(${scratch}/root/usr/bin)

else()
    message(FATAL_ERROR "unknown check \"${CHECK}\"")
endif()
