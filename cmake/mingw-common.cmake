set(CMAKE_C_COMPILER ${QM_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_TRIPLE}-windres)

# The third-party libraries that Debian has no mingw build of (libjpeg,
# FreeType, PCRE2, Anti-Grain Geometry, gSOAP's runtime): tools/setup.sh
# cross-builds them from Debian's sources into one prefix per architecture in
# a cache outside the tree (tools/deps/build-deps.sh). They are found like
# the host's libraries: find_package(JPEG), find_package(Freetype),
# pkg-config's libpcre2-8, gsoap++ and libagg, and the targets of
# cmake/deps/QmThirdParty.cmake.
if(NOT QM_DEPS_PREFIX)
  if(NOT "$ENV{QM_DEPS_CACHE}" STREQUAL "")
    set(QM_DEPS_PREFIX $ENV{QM_DEPS_CACHE}/${CMAKE_SYSTEM_PROCESSOR})
  else()
    set(QM_DEPS_PREFIX $ENV{HOME}/.cache/quiremill-deps/${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
set(QM_DEPS_PREFIX ${QM_DEPS_PREFIX} CACHE PATH "Prefix of the cross-built third-party libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QM_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QM_TRIPLE} ${QM_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the prefix's .pc files and never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${QM_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# zlib as mingw's static library, not its DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)

# Static runtime so that Wine (and a real Windows) finds no missing mingw DLL.
# The prefix's lib folder is searched like the host's /usr/lib, so that a bare
# -lgsoap++ from pkg-config links as it does on the host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -L${QM_DEPS_PREFIX}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -L${QM_DEPS_PREFIX}/lib")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
set(QM_KIND win)
