# ISA-L (its inflate) as the imported target Isal::Isal. Natively it is
# Debian's libisal-dev, found through pkg-config; for Windows, Debian has no
# build, so scripts/isal-mingw builds the same version from its source into
# build/deps/isal-mingw (scripts/setup runs it).
#
# Only inflate (and its Adler-32) is used. ISA-L 2.30's deflate at levels 1
# to 3 does not restore xmm8-xmm14 on Windows x64 (its save area steps 8
# bytes per 16-byte register), which corrupts its caller there; the writer
# stays on zlib until a release fixes that.
if(TARGET Isal::Isal)
  return()
endif()
get_filename_component(quorvane_tree ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(WIN32)
  set(QUORVANE_ISAL_MINGW ${quorvane_tree}/build/deps/isal-mingw CACHE PATH "ISA-L built for mingw-w64")
  if(NOT EXISTS ${QUORVANE_ISAL_MINGW}/lib/libisal.a)
    message(FATAL_ERROR "ISA-L for Windows is missing in ${QUORVANE_ISAL_MINGW}: run scripts/setup")
  endif()
  add_library(Isal::Isal STATIC IMPORTED)
  set_target_properties(Isal::Isal PROPERTIES
    IMPORTED_LOCATION ${QUORVANE_ISAL_MINGW}/lib/libisal.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_ISAL_MINGW}/include)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  add_library(Isal::Isal ALIAS PkgConfig::ISAL)
endif()
