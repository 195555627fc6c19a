# Installs the build into a scratch prefix and checks the desktop integration files.
# Run by ctest: cmake -DBUILD_DIR=... -DSOURCE_DIR=<data dir> -DPREFIX=... -P InstallLayout.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

include(GNUInstallDirs)
set(share "${PREFIX}/${CMAKE_INSTALL_DATADIR}")
set(expected
    "${PREFIX}/${CMAKE_INSTALL_BINDIR}/vistaro"
    "${share}/applications/vistaro.desktop"
    "${share}/mime/packages/vistaro.xml"
    "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vistaro.1"
    "${share}/icons/hicolor/scalable/apps/vistaro.svg")
foreach(size 48 64 128 256)
  list(APPEND expected "${share}/icons/hicolor/${size}x${size}/apps/vistaro.png")
endforeach()
set(failures "")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${f}")
    string(APPEND failures "missing: ${f}\n")
  endif()
endforeach()

# Each PNG is as large as the folder it sits in says (IHDR width and height).
foreach(size 48 64 128 256)
  set(png "${share}/icons/hicolor/${size}x${size}/apps/vistaro.png")
  if(EXISTS "${png}")
    file(READ "${png}" head LIMIT 24 HEX)
    string(SUBSTRING "${head}" 32 16 dims)
    string(SUBSTRING "${dims}" 0 8 w)
    string(SUBSTRING "${dims}" 8 8 h)
    math(EXPR w "0x${w}")
    math(EXPR h "0x${h}")
    if(NOT w EQUAL size OR NOT h EQUAL size)
      string(APPEND failures "${png} is ${w}x${h}\n")
    endif()
  endif()
endforeach()

# The installed manual page carries the project version, not the placeholder.
set(man "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vistaro.1")
if(EXISTS "${man}")
  file(READ "${man}" text)
  if(text MATCHES "@PROJECT_VERSION@")
    string(APPEND failures "vistaro.1 still holds @PROJECT_VERSION@\n")
  endif()
endif()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${share}/applications/vistaro.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Warnings pass: the legacy x-world/x-vrml type draws one on purpose.
  if(NOT rc EQUAL 0)
    string(APPEND failures "desktop-file-validate:\n${out}${err}\n")
  elseif(NOT "${out}${err}" STREQUAL "")
    message(STATUS "desktop-file-validate notes:\n${out}${err}")
  endif()
else()
  message(STATUS "desktop-file-validate not installed: the .desktop check is skipped")
endif()

# The MIME package must be accepted by the database compiler, and the compiled
# database must know the globs, the aliases and the magic.
find_program(UPDATE_MIME_DATABASE update-mime-database)
if(UPDATE_MIME_DATABASE)
  execute_process(COMMAND "${UPDATE_MIME_DATABASE}" "${share}/mime"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "[Ee]rror|[Ww]arning")
    string(APPEND failures "update-mime-database:\n${out}${err}\n")
  else()
    file(READ "${share}/mime/globs2" globs)
    foreach(g "model/vrml:\\*\\.wrl\n" "model/vrml:\\*\\.wrz\n" "model/vrml:\\*\\.wrl\\.gz\n")
      if(NOT globs MATCHES "${g}")
        string(APPEND failures "globs2 lacks ${g}")
      endif()
    endforeach()
    file(READ "${share}/mime/aliases" aliases)
    foreach(a "x-world/x-vrml model/vrml" "application/x-vrml model/vrml")
      if(NOT aliases MATCHES "${a}")
        string(APPEND failures "aliases lacks ${a}\n")
      endif()
    endforeach()
    file(READ "${share}/mime/magic" magic HEX)
    string(HEX "#VRML V2.0" vrml)
    if(NOT magic MATCHES "${vrml}")
      string(APPEND failures "magic lacks #VRML V2.0\n")
    endif()
  endif()
else()
  message(STATUS "update-mime-database not installed: the MIME database check is skipped")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "installed layout under ${PREFIX} is complete")
