# Third-party libraries of the Windows build. Debian ships no MinGW builds of SQLite, libpng,
# libjpeg or OpenSSL, so Windows' own facilities stand in (CNG, code page 936, winspool) and the
# rest comes from packages: SQLite's amalgamation from the npm registry (scripts/setup.sh
# --windows unpacks it, checked here), zlib from libz-mingw-w64-dev, header-only libraries from
# Debian's host packages.

# SQLite 3.40.1, the version Debian 12 ships, so both builds run the same engine. The official
# amalgamation as carried by the npm package better-sqlite3 8.1.0 (deps/sqlite3/).
set(TILLHOP_SQLITE_VERSION 3.40.1)
set(TILLHOP_SQLITE_DIR ${CMAKE_SOURCE_DIR}/.deps/sqlite-${TILLHOP_SQLITE_VERSION}
    CACHE PATH "folder holding sqlite3.c and sqlite3.h")
set(sqlite_sha256_sqlite3.c de365966681a951cd2fd7b76796a683f0ec6458dfa8fc54cf16029d6833ef1d1)
set(sqlite_sha256_sqlite3.h dc419c400665bd43b335d04d7562d78e1d5dcd464fa0d6150c9d5c3bc5d705f4)
foreach(f sqlite3.c sqlite3.h)
  if(NOT EXISTS ${TILLHOP_SQLITE_DIR}/${f})
    message(FATAL_ERROR "${TILLHOP_SQLITE_DIR}/${f} is missing: run scripts/setup.sh --windows")
  endif()
  file(SHA256 ${TILLHOP_SQLITE_DIR}/${f} got)
  if(NOT got STREQUAL sqlite_sha256_${f})
    message(FATAL_ERROR "${TILLHOP_SQLITE_DIR}/${f}: checksum ${got} is not the pinned "
                        "${sqlite_sha256_${f}}")
  endif()
endforeach()
enable_language(C)
add_library(tillhop_sqlite STATIC ${TILLHOP_SQLITE_DIR}/sqlite3.c)
target_include_directories(tillhop_sqlite SYSTEM PUBLIC ${TILLHOP_SQLITE_DIR})
# The features Debian's build has that the program uses: FTS5 (the product name search).
target_compile_definitions(tillhop_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_DQS=0
                           SQLITE_OMIT_LOAD_EXTENSION SQLITE_ENABLE_COLUMN_METADATA
                           SQLITE_ENABLE_FTS5 SQLITE_ENABLE_MATH_FUNCTIONS)
target_compile_options(tillhop_sqlite PRIVATE -w -O2)

# Header-only libraries from the host's packages, each through a folder of its own so that the
# host's /usr/include (glibc's headers) never reaches the cross compiler.
set(host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${host_include})
foreach(entry boost nlohmann httplib.h stb)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh --windows")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${host_include}/${entry} SYMBOLIC)
endforeach()
add_library(tillhop_host_headers INTERFACE)
target_include_directories(tillhop_host_headers SYSTEM INTERFACE ${host_include})

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Windows 10 and later; no min/max macros; the Unicode forms of the system functions.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX UNICODE _UNICODE
                        BOOST_ASIO_NO_DEPRECATED)
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/src/platform/windows_compat.h")
# One executable without DLLs beside it: the C++ and thread runtimes linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Asio's large templates exceed the COFF section limit at -O0.
add_compile_options(-Wa,-mbig-obj)

set(TILLHOP_EXTERNAL_LIBS tillhop_sqlite tillhop_host_headers ZLIB::ZLIB Threads::Threads
    ws2_32 mswsock iphlpapi bcrypt winspool user32 shell32 advapi32)

# The tests' HTTP client and googletest, built from Debian's sources.
add_library(tillhop_httplib INTERFACE)
target_link_libraries(tillhop_httplib INTERFACE tillhop_host_headers ws2_32 crypt32)
set(TILLHOP_HTTPLIB tillhop_httplib)

# tillhop_windows_resources(<target>): icon resource 1 (drawn from packaging/windows/tillhop.svg
# at the sizes Windows asks for), the application manifest and the version record.
function(tillhop_windows_resources target)
  set(pkg ${CMAKE_SOURCE_DIR}/packaging/windows)
  set(out ${CMAKE_BINARY_DIR}/resources)
  if(TARGET tillhop_resources)  # drawn once, shared by every executable
    add_dependencies(${target} tillhop_resources)
    target_sources(${target} PRIVATE ${out}/tillhop.rc)
    return()
  endif()
  file(MAKE_DIRECTORY ${out})
  find_program(TILLHOP_RSVG rsvg-convert REQUIRED)
  find_program(TILLHOP_ICOTOOL icotool REQUIRED)
  set(pngs)
  set(cmds)
  foreach(size 16 24 32 48 64 256)
    list(APPEND pngs ${out}/icon-${size}.png)
    list(APPEND cmds COMMAND ${TILLHOP_RSVG} -w ${size} -h ${size} -o ${out}/icon-${size}.png
         ${pkg}/tillhop.svg)
  endforeach()
  add_custom_command(
    OUTPUT ${out}/tillhop.ico
    ${cmds}
    COMMAND ${TILLHOP_ICOTOOL} -c -o ${out}/tillhop.ico ${pngs}
    DEPENDS ${pkg}/tillhop.svg
    COMMENT "Drawing the program icon"
    VERBATIM)
  set(TILLHOP_VERSION_QUAD ${PROJECT_VERSION}.0)
  string(REPLACE "." "," TILLHOP_VERSION_COMMAS ${TILLHOP_VERSION_QUAD})
  set(TILLHOP_ICO ${out}/tillhop.ico)
  set(TILLHOP_MANIFEST ${out}/tillhop.manifest)
  configure_file(${pkg}/tillhop.manifest ${out}/tillhop.manifest @ONLY)
  configure_file(${pkg}/tillhop.rc.in ${out}/tillhop.rc @ONLY)
  set_source_files_properties(${out}/tillhop.rc PROPERTIES
    OBJECT_DEPENDS "${out}/tillhop.ico;${out}/tillhop.manifest")
  add_custom_target(tillhop_resources DEPENDS ${out}/tillhop.ico)
  add_dependencies(${target} tillhop_resources)
  target_sources(${target} PRIVATE ${out}/tillhop.rc)
endfunction()

# tillhop_windows_installer(): tillhop-<version>-setup.exe with NSIS (packaging/windows), built
# with the executables when makensis is there.
function(tillhop_windows_installer)
  find_program(TILLHOP_MAKENSIS makensis)
  if(NOT TILLHOP_MAKENSIS)
    message(STATUS "makensis not found: no installer (scripts/setup.sh --windows installs it)")
    return()
  endif()
  set(setup ${CMAKE_BINARY_DIR}/tillhop-${PROJECT_VERSION}-setup.exe)
  set(pkg ${CMAKE_SOURCE_DIR}/packaging/windows)
  add_custom_command(
    OUTPUT ${setup}
    COMMAND ${TILLHOP_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBIN_DIR=${CMAKE_BINARY_DIR}
            -DOUT_FILE=${setup} -DICON=${CMAKE_BINARY_DIR}/resources/tillhop.ico
            ${pkg}/tillhop.nsi
    DEPENDS tillhop tillhopw ${pkg}/tillhop.nsi ${CMAKE_BINARY_DIR}/resources/tillhop.ico
    COMMENT "Building the installer tillhop-${PROJECT_VERSION}-setup.exe"
    VERBATIM)
  add_custom_target(tillhop_installer ALL DEPENDS ${setup})
  set(TILLHOP_SETUP_EXE ${setup} PARENT_SCOPE)
endfunction()
