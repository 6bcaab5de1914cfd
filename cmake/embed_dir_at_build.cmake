# Runs at build time: embeds every file found under DIR (names are known only after the web build,
# since its asset names carry content hashes). Arguments: EMBED (the tool), OUT, SYMBOL, DIR.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "embed: no files under ${DIR}")
endif()
execute_process(COMMAND ${EMBED} ${OUT} ${SYMBOL} ${DIR} ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embed: ${EMBED} failed (${rc})")
endif()
