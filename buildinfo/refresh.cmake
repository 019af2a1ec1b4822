# Writes OUT from TEMPLATE with VERSION and the checkout's commit; leaves OUT untouched when
# nothing changed, so nothing is rebuilt.
set(COMMIT "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(COMMIT "")
  endif()
endif()
configure_file(${TEMPLATE} ${OUT} @ONLY)
