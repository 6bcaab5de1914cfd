# Fails when a source of a module includes a header of a module it may not use.
#   cmake -DMODULE=<name> -DALLOWED=<dir|dir|file.h|…> -DSOURCES=<file|…> -DSTAMP=<file>
#         -P check_includes.cmake
# An include names a module by its first path segment ("order/order.h" is module order); an
# entry of ALLOWED ending in ".h" allows that one header only. Includes without a "/" are the
# system's or the module's own. The lists come separated by "|".
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(bad "")
foreach(src IN LISTS SOURCES)
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
    if(NOT inc MATCHES "/")
      continue()
    endif()
    string(REGEX REPLACE "/.*$" "" top "${inc}")
    if(top STREQUAL MODULE)
      continue()
    endif()
    list(FIND ALLOWED "${top}" at_dir)
    list(FIND ALLOWED "${inc}" at_file)
    if(at_dir EQUAL -1 AND at_file EQUAL -1)
      string(APPEND bad "  ${src}: #include \"${inc}\"\n")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" " " uses "${ALLOWED}")
  message(FATAL_ERROR "Module ${MODULE} includes what it may not use (it may use: ${uses}):\n${bad}")
endif()
file(TOUCH "${STAMP}")
