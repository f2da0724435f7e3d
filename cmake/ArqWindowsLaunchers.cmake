# The Windows launchers, 32-bit and 64-bit RIREVIVO.EXE, cross-built by an
# ordinary Linux build with mingw-w64: each is a build of this source tree of
# its own (an ExternalProject on cmake/mingw-w64-*.cmake) that makes the
# launcher target only. Copies go beside arq-sfx in windows/ and windows/x64/
# (what `arq-sfx --windows [--x64]` takes in the build tree), and the
# installation and the packages carry them under ARQ_WINDOWS_LAUNCHER_INSTALL_DIR.
include(ExternalProject)

set(ARQ_WINDOWS_LAUNCHERS_POSSIBLE OFF)
if(NOT ARQ_WIN32 AND ARQ_LAUNCHER)
  find_program(ARQ_MINGW_X86_CXX i686-w64-mingw32-g++-posix)
  find_program(ARQ_MINGW_X64_CXX x86_64-w64-mingw32-g++-posix)
  find_program(ARQ_MINGW_X86_RC i686-w64-mingw32-windres)
  find_program(ARQ_MINGW_X64_RC x86_64-w64-mingw32-windres)
  mark_as_advanced(ARQ_MINGW_X86_CXX ARQ_MINGW_X64_CXX ARQ_MINGW_X86_RC ARQ_MINGW_X64_RC)
  if(ARQ_MINGW_X86_CXX AND ARQ_MINGW_X64_CXX AND ARQ_MINGW_X86_RC AND ARQ_MINGW_X64_RC)
    set(ARQ_WINDOWS_LAUNCHERS_POSSIBLE ON)
  endif()
endif()
option(ARQ_WINDOWS_LAUNCHERS
  "Cross-build the Windows launchers with mingw-w64 for arq-sfx --windows (on when mingw-w64 is found)"
  ${ARQ_WINDOWS_LAUNCHERS_POSSIBLE})
if(NOT ARQ_WINDOWS_LAUNCHERS)
  return()
endif()
if(ARQ_WIN32 OR NOT ARQ_LAUNCHER)
  message(FATAL_ERROR "ARQ_WINDOWS_LAUNCHERS belongs to a Linux build with ARQ_LAUNCHER on")
endif()
if(NOT ARQ_WINDOWS_LAUNCHERS_POSSIBLE)
  message(FATAL_ERROR "ARQ_WINDOWS_LAUNCHERS needs the mingw-w64 cross tools (POSIX threads model): "
    "i686-w64-mingw32-g++-posix, x86_64-w64-mingw32-g++-posix and their windres")
endif()

set(ARQ_WINDOWS_LAUNCHERS_DIR ${PROJECT_BINARY_DIR}/windows-launchers)
# The sub-builds share the parent's job slots where make runs them: $(MAKE)
# in a recipe hands on make's jobserver, where `cmake --build` would run them
# one compiler at a time.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(build_setup "$(MAKE)" setup)
else()
  set(build_setup ${CMAKE_COMMAND} --build <BINARY_DIR> --target setup)
endif()

set(ARQ_WINDOWS_LAUNCHER_FILES "")
# arch: the folder name (x86, x64); toolchain: its file in cmake/.
foreach(pair "x86;mingw-w64-i686" "x64;mingw-w64-x86_64")
  list(GET pair 0 arch)
  list(GET pair 1 toolchain)
  set(binary ${ARQ_WINDOWS_LAUNCHERS_DIR}/${arch})
  # The sample payload, which needs ARQ_HOST_ARQ, is not built: only the
  # launcher that carries nothing is. Its header carries no link time (a zero
  # time stamp, which Windows does not read), so the packages are the same
  # from the same sources whenever the launchers were linked.
  ExternalProject_Add(windows_launcher_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary}
    PREFIX ${ARQ_WINDOWS_LAUNCHERS_DIR}/steps
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DCMAKE_EXE_LINKER_FLAGS_MINSIZEREL=-Wl,--no-insert-timestamp
      -DARQ_TESTS=OFF
      -DARQ_WERROR=${ARQ_WERROR}
      -DARQ_HOST_ARQ=$<TARGET_FILE:arq>
    BUILD_COMMAND ${build_setup}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${binary}/launcher/RIREVIVO.EXE
    INSTALL_COMMAND ""
    EXCLUDE_FROM_ALL OFF)
  list(APPEND ARQ_WINDOWS_LAUNCHER_FILES ${binary}/launcher/RIREVIVO.EXE)
endforeach()
list(GET ARQ_WINDOWS_LAUNCHER_FILES 0 ARQ_WINDOWS_X86_LAUNCHER_FILE)
list(GET ARQ_WINDOWS_LAUNCHER_FILES 1 ARQ_WINDOWS_X64_LAUNCHER_FILE)

# The build tree's copies, where arq-sfx looks beside itself.
set(beside $<TARGET_FILE_DIR:arq-sfx>/${ARQ_SFX_WINDOWS_BESIDE_DIR})
add_custom_target(windows_launchers ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${beside}/x64
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARQ_WINDOWS_X86_LAUNCHER_FILE} ${beside}/RIREVIVO.EXE
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARQ_WINDOWS_X64_LAUNCHER_FILE}
          ${beside}/x64/RIREVIVO.EXE
  COMMENT "The Windows launchers beside arq-sfx"
  VERBATIM)
add_dependencies(windows_launchers windows_launcher_x86 windows_launcher_x64)

# Files to copy, not programs of this machine: installed as data.
install(FILES ${ARQ_WINDOWS_X86_LAUNCHER_FILE} DESTINATION ${ARQ_WINDOWS_LAUNCHER_INSTALL_DIR}
  COMPONENT programs)
install(FILES ${ARQ_WINDOWS_X64_LAUNCHER_FILE} DESTINATION ${ARQ_WINDOWS_LAUNCHER_INSTALL_DIR}/x64
  COMPONENT programs)
