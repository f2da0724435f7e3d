# What the Windows programs' resource scripts take from the build: the
# manifests, made from their templates with the architecture the build is for
# (Windows refuses to start a program whose manifest names another), and the
# version numbers, both written into windows-resources/ in the build folder,
# where the scripts find them by name.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ARQ_MANIFEST_ARCHITECTURE amd64)
  set(ARQ_WINDOWS_ARCHITECTURE x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
  set(ARQ_MANIFEST_ARCHITECTURE x86)
  set(ARQ_WINDOWS_ARCHITECTURE x86)
else()
  message(FATAL_ERROR "No Windows manifest for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(ARQ_WINDOWS_RESOURCES ${PROJECT_BINARY_DIR}/windows-resources)

# arq-sfx.exe's launchers, beside it in the build and in the launchers' folder
# of an installation: the 32-bit one (what it attaches to unless told --x64,
# since it starts on every Windows) as RIREVIVO.EXE, the 64-bit one in x64/.
# A build has its own architecture's launcher; a 64-bit build that is given
# the 32-bit build's folder (scripts/build-windows.sh gives it) has that
# build's launcher too, and its tests run the 32-bit programs as well.
set(ARQ_WIN32_X86_BUILD "" CACHE PATH
  "A 64-bit build's 32-bit partner: its RIREVIVO.EXE is kept beside arq-sfx.exe and installed")
set(ARQ_WIN32_OTHER_LAUNCHER "")
if(ARQ_WINDOWS_ARCHITECTURE STREQUAL x64)
  set(ARQ_WIN32_OWN_LAUNCHER_DIR x64)
  if(ARQ_WIN32_X86_BUILD)
    set(ARQ_WIN32_OTHER_LAUNCHER ${ARQ_WIN32_X86_BUILD}/launcher/RIREVIVO.EXE)
  endif()
else()
  set(ARQ_WIN32_OWN_LAUNCHER_DIR .)
endif()
file(WRITE ${ARQ_WINDOWS_RESOURCES}/arq_version.rc.h.new
  "/* The version numbers of the Windows programs' version records. */\n"
  "#define ARQ_RC_VERSION ${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0\n"
  "#define ARQ_RC_VERSION_TEXT \"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0\"\n")
file(COPY_FILE ${ARQ_WINDOWS_RESOURCES}/arq_version.rc.h.new ${ARQ_WINDOWS_RESOURCES}/arq_version.rc.h
  ONLY_IF_DIFFERENT)

# arq_windows_resources(TARGET SCRIPT MANIFEST_TEMPLATE MANIFEST_NAME [NAME]):
# TARGET's resource script SCRIPT finds windows-resources/MANIFEST_NAME (made
# from MANIFEST_TEMPLATE, with @ARQ_MANIFEST_NAME@ as NAME) and
# windows-resources/arq_version.rc.h, and is compiled again when they change.
function(arq_windows_resources target script template manifest)
  set(ARQ_MANIFEST_NAME "${ARGN}")
  configure_file(${template} ${ARQ_WINDOWS_RESOURCES}/${manifest} @ONLY)
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${PROJECT_BINARY_DIR}>)
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS
    ${ARQ_WINDOWS_RESOURCES}/${manifest} ${ARQ_WINDOWS_RESOURCES}/arq_version.rc.h)
endfunction()
