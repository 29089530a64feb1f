# zig's clang, with its libc++ and the glibc stubs of the version named in the target: the
# compilers of the portable wheels (scripts/wheels.sh). The wrappers in scripts/zig read the
# target from PLUMTAB_ZIG_TARGET, such as x86_64-linux-gnu.2.17 or aarch64-linux-gnu.2.17.
if(NOT DEFINED ENV{PLUMTAB_ZIG_TARGET})
    message(FATAL_ERROR "zig-toolchain.cmake: PLUMTAB_ZIG_TARGET is not set")
endif()
string(REGEX MATCH "^[^-]+" _plumtab_zig_cpu "$ENV{PLUMTAB_ZIG_TARGET}")
cmake_host_system_information(RESULT _plumtab_host_cpu QUERY OS_PLATFORM)
if(NOT _plumtab_zig_cpu STREQUAL _plumtab_host_cpu)
    # Another CPU: a cross build, whose programs this machine cannot run.
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_SYSTEM_PROCESSOR ${_plumtab_zig_cpu})
endif()

set(_plumtab_zig_bin ${CMAKE_CURRENT_LIST_DIR}/../scripts/zig)
set(CMAKE_C_COMPILER ${_plumtab_zig_bin}/cc)
set(CMAKE_CXX_COMPILER ${_plumtab_zig_bin}/c++)
set(CMAKE_AR ${_plumtab_zig_bin}/ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${_plumtab_zig_bin}/ranlib CACHE FILEPATH "" FORCE)
