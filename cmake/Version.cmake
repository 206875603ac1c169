# Version metadata shown by the About box; the project() call is its source.
set(TERVON_TITLE "Tervon")
set(TERVON_COPYRIGHT "Copyright (c) 2026 the Tervon developers")
set(TERVON_TRADEMARK "")
set(TERVON_COMMENTS "Tervon is a chat client for the Battle.net chat gateway. It shows a channel's talk as a coloured, timestamped log, lists the channel's members with a picture for each, and offers a telnet console on port 9798 from which the chat can be followed and joined from another machine.")

# The texts become C string literals: escape what would end or bend them.
function(tervon_c_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

tervon_c_string(TERVON_TITLE_C "${TERVON_TITLE}")
tervon_c_string(TERVON_DESCRIPTION_C "${PROJECT_DESCRIPTION}")
tervon_c_string(TERVON_COPYRIGHT_C "${TERVON_COPYRIGHT}")
tervon_c_string(TERVON_TRADEMARK_C "${TERVON_TRADEMARK}")
tervon_c_string(TERVON_COMMENTS_C "${TERVON_COMMENTS}")

# A version written as "1.2" has no patch number: show it as 0.
foreach(part MAJOR MINOR PATCH)
    if(PROJECT_VERSION_${part} STREQUAL "")
        set(TERVON_VERSION_${part} 0)
    else()
        set(TERVON_VERSION_${part} ${PROJECT_VERSION_${part}})
    endif()
endforeach()

set(TERVON_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/resources/version.h.in ${TERVON_GENERATED_DIR}/version.h @ONLY)
