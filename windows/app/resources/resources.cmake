# The resources of quorvane.exe (included from windows/app/CMakeLists.txt):
# the icon, drawn at build time by quorvane-icon from app/icon.cpp, the
# version information and the application manifest, compiled by windres.
# The manifest makes the process DPI-aware and binds common controls v6 before
# main runs; the start-up steps still run unchanged and find that work done
# (the DPI calls then fail harmlessly, the visual-styles context activates the
# same version 6), which keeps a build without these resources working too.
enable_language(RC)

set(res_dir ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(QUORVANE_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/quorvane.ico)
set(QUORVANE_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/quorvane.manifest)
configure_file(${res_dir}/quorvane.manifest.in ${QUORVANE_MANIFEST_FILE} @ONLY)
configure_file(${res_dir}/quorvane.rc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc @ONLY)

# The icon tool runs on the build machine: in a cross build it is compiled
# with the host's compiler, otherwise it is an ordinary target.
set(icon_tool_sources ${res_dir}/icon_tool.cpp ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp)
if(CMAKE_CROSSCOMPILING)
  find_program(QUORVANE_HOST_CXX NAMES c++ g++ REQUIRED)
  set(icon_tool ${CMAKE_CURRENT_BINARY_DIR}/quorvane-icon)
  add_custom_command(
    OUTPUT ${icon_tool}
    COMMAND ${QUORVANE_HOST_CXX} -std=c++23 -O2 -I${PROJECT_SOURCE_DIR}/windows ${icon_tool_sources} -lz
            -o ${icon_tool}
    DEPENDS ${icon_tool_sources} ${CMAKE_CURRENT_SOURCE_DIR}/icon.h
    COMMENT "Building the host tool quorvane-icon"
    VERBATIM)
else()
  add_executable(quorvane-icon ${icon_tool_sources})
  target_include_directories(quorvane-icon PRIVATE ${PROJECT_SOURCE_DIR}/windows)
  target_link_libraries(quorvane-icon PRIVATE ZLIB::ZLIB)
  set(icon_tool quorvane-icon)
endif()
add_custom_command(
  OUTPUT ${QUORVANE_ICON_FILE}
  COMMAND ${icon_tool} ${QUORVANE_ICON_FILE}
  DEPENDS ${icon_tool}
  COMMENT "Drawing quorvane.ico"
  VERBATIM)

target_sources(quorvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc PROPERTIES
  OBJECT_DEPENDS "${QUORVANE_ICON_FILE};${QUORVANE_MANIFEST_FILE}")

# Reads the resources back from the built program (natively, with pefile).
# Debian's python3-pefile belongs to the system's python3.
find_program(QUORVANE_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUORVANE_SYSTEM_PYTHON3 python3)
if(QUORVANE_SYSTEM_PYTHON3)
  add_test(NAME resources COMMAND ${QUORVANE_SYSTEM_PYTHON3} ${res_dir}/resources_test.py
                                  $<TARGET_FILE:quorvane> ${PROJECT_VERSION})
endif()
