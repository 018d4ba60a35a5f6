# The setup program Quorvane-<version>-setup.exe, written beside quorvane.exe
# by NSIS (included from windows/app/CMakeLists.txt after the resources).
find_program(QUORVANE_MAKENSIS makensis)
if(NOT QUORVANE_MAKENSIS)
  message(WARNING "makensis not found: the setup program is not built (Debian package nsis)")
  return()
endif()

set(QUORVANE_SETUP ${CMAKE_CURRENT_BINARY_DIR}/Quorvane-${PROJECT_VERSION}-setup.exe)
set(setup_script ${PROJECT_SOURCE_DIR}/windows/installer/quorvane.nsi)
add_custom_command(
  OUTPUT ${QUORVANE_SETUP}
  COMMAND ${QUORVANE_MAKENSIS} -V2 -INPUTCHARSET UTF8
          -DVERSION=${PROJECT_VERSION}
          -DEXE=$<TARGET_FILE:quorvane>
          -DICON=${QUORVANE_ICON_FILE}
          -DISAL_LICENSE=${QUORVANE_ISAL_MINGW}/LICENSE
          -DOUTFILE=${QUORVANE_SETUP}
          ${setup_script}
  DEPENDS quorvane ${setup_script} ${QUORVANE_ICON_FILE} ${QUORVANE_ISAL_MINGW}/LICENSE
  COMMENT "Building Quorvane-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(setup ALL DEPENDS ${QUORVANE_SETUP})
