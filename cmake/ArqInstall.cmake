# What an installation holds, and the packages CPack makes from the same
# rules: the programs, the launchers arq-sfx copies, the library as one static
# library with its header, a CMake package (find_package(Arq), target
# arq::arq) and a pkg-config file (arq), and the licence.
include(CMakePackageConfigHelpers)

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

# pkg-config: paths relative to the .pc file's own place, so a moved or
# staged installation still answers for itself.
file(RELATIVE_PATH ARQ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ARQ_PC_TO_PREFIX "${ARQ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/arq.pc.in ${PROJECT_BINARY_DIR}/arq.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/arq.pc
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
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# One package of everything: programs, launchers and library.
set(CPACK_PACKAGE_NAME meridox-setup)
set(CPACK_PACKAGE_VENDOR "the project's authors")
set(CPACK_PACKAGE_CONTACT "the project's authors <nobody@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Self-extracting setup launcher, the arq archiver and its archive library")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
