# How the Linux launcher is linked: wholly static (the C and C++ runtimes
# inside, no NEEDED entry, no program interpreter) wherever the toolchain has
# the static C library, so a setup built on one distribution starts on any
# other of its machine, even in an empty root. Sanitizer builds need their
# shared runtimes; they, and a toolchain without libc.a, keep only the C++
# runtime static. ARQ_LAUNCHER_STATIC (global property) tells the tests which.
include(CheckCXXSourceCompiles)

function(arq_link_launcher_statically target)
  set(static OFF)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(NOT ARQ_SANITIZE AND NOT ARQ_LIBFUZZER)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static)
      check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }"
        ARQ_CAN_LINK_STATIC)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(ARQ_CAN_LINK_STATIC)
        set(static ON)
      else()
        message(WARNING "No static C library: the launcher needs the end user's C library")
      endif()
    endif()
    if(static)
      # Not position independent: a static PIE would still carry a dynamic
      # section (clang's -static already means no PIE, and says so if asked).
      target_link_options(${target} PRIVATE -static $<$<CXX_COMPILER_ID:GNU>:-no-pie>
        -Wl,--gc-sections)
    else()
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
  set_property(GLOBAL PROPERTY ARQ_LAUNCHER_STATIC ${static})
endfunction()
