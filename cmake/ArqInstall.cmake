# What an installation holds, and the Debian packages CPack makes from the
# same rules. Two components: "programs" (arq, arq-sfx, the launchers
# arq-sfx copies, their manual pages and arq's bash completion) and
# "development" (the library as one static library, its headers, a CMake
# package, find_package(Arq) with target arq::arq, and a pkg-config file).
# Each makes one package, with its own copyright file and changelog.
include(CMakePackageConfigHelpers)

# The packages' names, and their documentation folders, which Debian names
# after the package.
set(ARQ_RUNTIME_PACKAGE meridox-setup)
set(ARQ_DEVELOPMENT_PACKAGE libarq-dev)
set(ARQ_RUNTIME_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ARQ_RUNTIME_PACKAGE})
set(ARQ_DEVELOPMENT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ARQ_DEVELOPMENT_PACKAGE})

# The library as others link it: the layers and this host's file backend in
# one archive, so a program on it links one target and gets its backend too.
# The objects are those of the layers' own targets, compiled once.
add_library(arq_library STATIC
  $<TARGET_OBJECTS:arq_archive>
  $<TARGET_OBJECTS:arq_codec>
  $<TARGET_OBJECTS:arq_base>
  $<TARGET_OBJECTS:${ARQ_FILE_BACKEND}>)
set_target_properties(arq_library PROPERTIES OUTPUT_NAME arq EXPORT_NAME arq LINKER_LANGUAGE CXX)
target_include_directories(arq_library INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The objects are C++: a C program that links them needs the C++ runtime.
set_property(TARGET arq_library PROPERTY INTERFACE_LINK_LIBRARIES
  "$<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>")
add_library(arq::arq ALIAS arq_library)

set(ARQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Arq)
install(TARGETS arq_library EXPORT ArqTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/arq.h ${PROJECT_SOURCE_DIR}/include/arq.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT ArqTargets NAMESPACE arq:: FILE ArqTargets.cmake
  DESTINATION ${ARQ_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ArqConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ArqConfig.cmake INSTALL_DESTINATION ${ARQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ArqConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ArqConfig.cmake ${PROJECT_BINARY_DIR}/ArqConfigVersion.cmake
  DESTINATION ${ARQ_CMAKE_DIR} COMPONENT development)

# pkg-config: absolute paths under the prefix the files are installed for,
# which is known only when they are (cmake --install --prefix, CPack's /usr),
# so the file is written then, from one made now that leaves the prefix open.
foreach(kind INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ARQ_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ARQ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(ARQ_PC_PREFIX "@ARQ_PC_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/arq.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/arq.pc.in @ONLY)
install(CODE "
  # CPack installs into its staging folder: the prefix is the one it packages
  # for (/usr for Debian), or the configured one for a tarball.
  if(DEFINED CPACK_PACKAGING_INSTALL_PREFIX)
    set(ARQ_PC_INSTALL_PREFIX \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")
  elseif(CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\")
    set(ARQ_PC_INSTALL_PREFIX \"${CMAKE_INSTALL_PREFIX}\")
  else()
    set(ARQ_PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  endif()
  string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" ARQ_PC_INSTALL_PREFIX \"\${ARQ_PC_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/arq.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/arq.pc\" @ONLY)
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/arq.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(ARQ_TOOLS)
  install(TARGETS arq arq-sfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endif()
if(ARQ_LAUNCHER AND ARQ_WIN32)
  # Both Windows launchers where arq-sfx.exe looks for them (ArqWindowsResources.cmake).
  install(TARGETS setup RUNTIME DESTINATION ${ARQ_LAUNCHER_INSTALL_DIR}/${ARQ_WIN32_OWN_LAUNCHER_DIR}
    COMPONENT programs)
  if(ARQ_WIN32_OTHER_LAUNCHER)
    install(PROGRAMS ${ARQ_WIN32_OTHER_LAUNCHER}
      DESTINATION ${ARQ_LAUNCHER_INSTALL_DIR} COMPONENT programs)
  endif()
elseif(ARQ_LAUNCHER)
  install(TARGETS setup RUNTIME DESTINATION ${ARQ_LAUNCHER_INSTALL_DIR} COMPONENT programs)
endif()

# The manual pages and the completion, on a system that reads them; compressed
# as Debian wants them, the same bytes from the same text.
if(ARQ_TOOLS AND NOT ARQ_WIN32)
  find_program(ARQ_GZIP gzip)
  mark_as_advanced(ARQ_GZIP)
  set(man_pages "")
  foreach(page arq.1 arq-sfx.1)
    if(ARQ_GZIP)
      set(made ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${made}
        COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/docs/${page} -DOUT=${made}
                -P ${PROJECT_SOURCE_DIR}/cmake/ArqGzip.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_SOURCE_DIR}/cmake/ArqGzip.cmake
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
      list(APPEND man_pages ${made})
    else()
      list(APPEND man_pages ${PROJECT_SOURCE_DIR}/docs/${page})
    endif()
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/arq/arq.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME arq
    COMPONENT programs)
endif()

# The maintainer the packages name: ARQ_PACKAGE_MAINTAINER, by default the
# packager's DEBFULLNAME and DEBEMAIL (as Debian's own tools take them), else
# the author of the commit built, so one commit names one maintainer.
set(maintainer "")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  elseif("$ENV{DEBEMAIL}" MATCHES "<")
    set(maintainer "$ENV{DEBEMAIL}")
  endif()
endif()
if(maintainer STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%an\ <%ae>
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE maintainer
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  set(maintainer "Meridox Setup maintainers <maintainers@meridox-setup.invalid>")
endif()
set(ARQ_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
  "The packages' maintainer, \"Name <address>\"")

# The copyright file Debian reads (machine-readable), from LICENSE: its
# copyright line and its text, which is the Expat (MIT) licence.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" line "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${ARQ_RUNTIME_PACKAGE}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  " ${terms}\n")
file(COPY_FILE ${PROJECT_BINARY_DIR}/debian/copyright.new ${PROJECT_BINARY_DIR}/debian/copyright
  ONLY_IF_DIFFERENT)

# The changelog: the package is its own upstream (a native package), one
# entry for the version built, dated SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog.new
  "${ARQ_RUNTIME_PACKAGE} (${PROJECT_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${PROJECT_VERSION}.\n"
  "\n"
  " -- ${ARQ_PACKAGE_MAINTAINER}  ${changelog_date}\n")
file(COPY_FILE ${PROJECT_BINARY_DIR}/debian/changelog.new ${PROJECT_BINARY_DIR}/debian/changelog
  ONLY_IF_DIFFERENT)
set(doc_files ${PROJECT_BINARY_DIR}/debian/copyright)
if(ARQ_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_BINARY_DIR}/debian/changelog -DOUT=${changelog}
            -P ${PROJECT_SOURCE_DIR}/cmake/ArqGzip.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/cmake/ArqGzip.cmake
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${changelog})
  list(APPEND doc_files ${changelog})
endif()
install(FILES ${doc_files} DESTINATION ${ARQ_RUNTIME_DOCDIR} COMPONENT programs)
if(ARQ_LAUNCHER AND NOT ARQ_WIN32)
  # The one complaint of lintian's that is by design (launcher/CMakeLists.txt):
  # the launcher is linked statically to run on machines with other libraries.
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    "# The setup launcher runs on the end user's machine, whose C and C++ libraries\n"
    "# may be older than the build machine's or missing: it carries its own.\n"
    "${ARQ_RUNTIME_PACKAGE}: statically-linked-binary [usr/${ARQ_LAUNCHER_INSTALL_DIR}/setup]\n")
  install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${ARQ_RUNTIME_PACKAGE}
    COMPONENT programs)
endif()
install(FILES ${doc_files} DESTINATION ${ARQ_DEVELOPMENT_DOCDIR} COMPONENT development)

# Two Debian packages, one per component, and a tarball of everything, all
# written in the build folder's packages/ whatever folder cpack runs from.
set(CPACK_PACKAGE_NAME ${ARQ_RUNTIME_PACKAGE})
set(CPACK_PACKAGE_VENDOR "the project's authors")
set(CPACK_PACKAGE_CONTACT "${ARQ_PACKAGE_MAINTAINER}")
# Each package's description starts with its own summary line: no summary
# for all (CPack would put it before each).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${ARQ_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "self-extracting setup launcher and the arq archiver
arq makes, lists, tests, extracts and changes .arq archives; arq-sfx
attaches one to a setup launcher, which unpacks it into a temporary
directory and starts the SETUP.EXE it carries.
.
The package carries the Linux launcher and the 32-bit and 64-bit Windows
launchers, so that Windows setups are made on Linux with
arq-sfx --windows.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ARQ_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "archive library of the Meridox setup launcher (development files)
The static library that reads and writes .arq archives, with its C and
C++ headers, a CMake package (find_package(Arq), target arq::arq) and a
pkg-config file (arq).")
include(CPack)
