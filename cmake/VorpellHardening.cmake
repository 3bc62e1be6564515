# The hardening a distribution gives its own programs, for everything this build compiles and links
# on Linux: the released program parses archives, audio and JSON that come from the network.
#
# Every build gets position-independent executables, stack protection, read-only relocations bound
# at start (relro, now) and, where the compiler has it, control-flow protection. Fortified library
# calls need optimisation, and the sanitizers replace those same calls with checked ones of their
# own, so only an optimised build without a sanitizer gets them.
#
# Sets VORPELL_FORTIFY_LEVEL (the _FORTIFY_SOURCE level this build compiles with, 0 for none) and
# VORPELL_CF_PROTECTION (whether it compiles with -fcf-protection), which tests read to know what
# to look for in the built files.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(VORPELL_FORTIFY_LEVEL 0)
set(VORPELL_CF_PROTECTION OFF)
if(WIN32)
  return()
endif()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

check_cxx_compiler_flag(-fcf-protection VORPELL_HAS_CF_PROTECTION)
if(VORPELL_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
  set(VORPELL_CF_PROTECTION ON)
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _vorpell_build_type)
if(NOT VORPELL_SANITIZE AND _vorpell_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
  # Level 3 also checks buffers whose size is known only at run time; the C library grants it only
  # to a compiler that can tell such sizes.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
    #include <cstring>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error the C library does not fortify at level 3 with this compiler
    #endif
    int main() { return 0; }
  ]] VORPELL_HAS_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(VORPELL_HAS_FORTIFY_3)
    set(VORPELL_FORTIFY_LEVEL 3)
  else()
    set(VORPELL_FORTIFY_LEVEL 2)
  endif()
  # A toolchain that sets a level of its own would otherwise warn about the redefinition.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${VORPELL_FORTIFY_LEVEL})
endif()
