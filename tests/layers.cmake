# The layers' allowed includes: the one table of them (the README's
# Development section and the top CMakeLists.txt describe it, and refer here).
# Checks that every folder includes only the folders its row names. A folder
# may always include its own files. The core library's build has no QtGui or
# QtWidgets on its include path, so a widget header below the windows fails
# to compile anyway; this check keeps the order among our own folders.
# Run: cmake -DSOURCE_DIR=<checkout> -P tests/layers.cmake

cmake_minimum_required(VERSION 3.25)

set(allowed_app ui toolkit session console gateway core platform)
set(allowed_ui toolkit session console gateway core platform)
set(allowed_toolkit)
set(allowed_session console gateway core platform)
set(allowed_console core platform)
set(allowed_gateway core platform)
set(allowed_core platform)
set(allowed_platform)
set(allowed_tools core platform)    # the demo gateway needs the codec only

set(ours app ui toolkit session console gateway platform core tools)
set(failures 0)
foreach(folder IN LISTS ours)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" target "${line}")
            if(NOT target MATCHES "/")
                continue()   # a file beside it, or a generated one (version.h)
            endif()
            string(REGEX REPLACE "/.*" "" target_folder "${target}")
            if(target_folder STREQUAL folder OR NOT target_folder IN_LIST ours)
                continue()
            endif()
            if(NOT target_folder IN_LIST allowed_${folder})
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                message(SEND_ERROR "${shown} includes ${target}: ${folder}/ may include only ${allowed_${folder}} (tests/layers.cmake)")
                math(EXPR failures "${failures} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures EQUAL 0)
    message(STATUS "every folder includes only the folders below it")
endif()
