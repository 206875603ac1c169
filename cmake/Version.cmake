# Version metadata shown by the About box; the project() call is its source.
set(TERVON_TITLE "Tervon")
set(TERVON_COPYRIGHT "Copyright (c) 2026 the Tervon developers")
set(TERVON_TRADEMARK "")
set(TERVON_COMMENTS "Tervon is a chat client for the Battle.net chat gateway. It shows a channel's talk as a coloured, timestamped log, lists the channel's members with a picture for each, and offers a telnet console on port 9798 from which the chat can be followed and joined from another machine.")
set(TERVON_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/resources/version.h.in ${TERVON_GENERATED_DIR}/version.h @ONLY)
