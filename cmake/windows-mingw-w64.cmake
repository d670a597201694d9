# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-threads
# flavour: the win32 flavour has no std::thread or std::mutex), tested under
# Wine. Used by tools/test-windows:
#   cmake -S . -B build-windows --toolchain cmake/windows-mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ISERIAL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ISERIAL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ISERIAL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ISERIAL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ISERIAL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with the C++ runtime and winpthreads inside: nothing to ship next
# to it, and nothing for Wine to miss (a missing DLL shows only as exit
# code 53 when Wine's messages are off).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs, and lists their cases, with Wine's loader,
# through a launcher that starts a program again when Wine did not run it.
find_program(ISERIAL_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ISERIAL_WINE_LOADER)
    find_program(ISERIAL_WINE_LOADER NAMES wine64 wine)
endif()
if(ISERIAL_WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-launch;${ISERIAL_WINE_LOADER}")
endif()

# CLI11 and nlohmann-json are header-only, so the cross build takes Debian's
# host packages of them (libcli11-dev, nlohmann-json3-dev). Their CMake files
# name the include directory by where they lie: copied into a prefix of
# their own, next to links to just their headers, they keep the rest of the
# host's /usr/include out of the Windows build.
get_property(iserial_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT iserial_in_try_compile)
    set(iserial_host_prefix "${CMAKE_BINARY_DIR}/host-header-only")
    foreach(headers CLI nlohmann)
        if(EXISTS "/usr/include/${headers}" AND NOT EXISTS "${iserial_host_prefix}/include/${headers}")
            file(MAKE_DIRECTORY "${iserial_host_prefix}/include")
            file(CREATE_LINK "/usr/include/${headers}" "${iserial_host_prefix}/include/${headers}"
                 SYMBOLIC)
        endif()
    endforeach()
    foreach(package CLI11 nlohmann_json)
        file(GLOB package_files "/usr/share/cmake/${package}/*.cmake")
        if(package_files)
            file(COPY ${package_files} DESTINATION "${iserial_host_prefix}/share/cmake/${package}")
            set(${package}_DIR "${iserial_host_prefix}/share/cmake/${package}" CACHE PATH
                "${package}'s CMake files, staged for the cross build")
        endif()
    endforeach()
endif()
