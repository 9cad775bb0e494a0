# The third-party libraries under one set of names in every kind: Debian's
# packages in the host, fuzz and winelib kinds, the prefix that
# tools/deps/build-deps.sh cross-builds from Debian's sources in the win kinds
# (see cmake/mingw-common.cmake).
#
#   qm::jpeg             libjpeg (libjpeg-turbo)
#   qm::freetype         FreeType
#   qm::agg              Anti-Grain Geometry (headers from its agg2 folder)
#   qm::aggfontfreetype  agg's FreeType font engine (links qm::agg, qm::freetype)
#   qm::pcre2            PCRE2, 8-bit
#   qm::gsoap            gSOAP's C++ runtime (with its IPv6/DOM definitions)
#   QM_SOAPCPP2          the host's soapcpp2, gSOAP's code generator
#
# A library that is not there leaves its target undefined; qm_third_party()
# stops the configuration with a clear message for a target it lacks.
include_guard(GLOBAL)

find_package(JPEG QUIET)
find_package(Freetype QUIET)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QM_TP_PCRE2 QUIET IMPORTED_TARGET GLOBAL libpcre2-8)
  pkg_check_modules(QM_TP_GSOAP QUIET IMPORTED_TARGET GLOBAL gsoap++)
endif()
# Debian names its position-independent agg archives *_pic; the cross-built
# prefix has the plain ones.
find_path(QM_AGG_INCLUDE_DIR agg_basics.h PATH_SUFFIXES agg2)
find_library(QM_AGG_LIBRARY NAMES agg_pic agg)
find_library(QM_AGGFONTFREETYPE_LIBRARY NAMES aggfontfreetype_pic aggfontfreetype)
find_program(QM_SOAPCPP2 soapcpp2)

if(JPEG_FOUND AND NOT TARGET qm::jpeg)
  add_library(qm::jpeg INTERFACE IMPORTED GLOBAL)
  set_target_properties(qm::jpeg PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${JPEG_INCLUDE_DIRS}" INTERFACE_LINK_LIBRARIES "${JPEG_LIBRARIES}")
endif()
if(FREETYPE_FOUND AND NOT TARGET qm::freetype)
  add_library(qm::freetype INTERFACE IMPORTED GLOBAL)
  set(qm_tp_freetype_libs ${FREETYPE_LIBRARIES})
  if(QM_WIN)
    # The cross-built archive's gzip module uses mingw's static zlib.
    find_package(ZLIB REQUIRED)
    list(APPEND qm_tp_freetype_libs ZLIB::ZLIB)
  endif()
  set_target_properties(qm::freetype PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${FREETYPE_INCLUDE_DIRS}" INTERFACE_LINK_LIBRARIES "${qm_tp_freetype_libs}")
endif()
if(TARGET PkgConfig::QM_TP_PCRE2 AND NOT TARGET qm::pcre2)
  add_library(qm::pcre2 INTERFACE IMPORTED GLOBAL)
  set_target_properties(qm::pcre2 PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::QM_TP_PCRE2)
endif()
if(TARGET PkgConfig::QM_TP_GSOAP AND NOT TARGET qm::gsoap)
  add_library(qm::gsoap INTERFACE IMPORTED GLOBAL)
  set_target_properties(qm::gsoap PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::QM_TP_GSOAP)
endif()
if(QM_AGG_INCLUDE_DIR AND QM_AGG_LIBRARY AND NOT TARGET qm::agg)
  add_library(qm::agg INTERFACE IMPORTED GLOBAL)
  set_target_properties(qm::agg PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QM_AGG_INCLUDE_DIR}" INTERFACE_LINK_LIBRARIES "${QM_AGG_LIBRARY}")
endif()
if(TARGET qm::agg AND TARGET qm::freetype AND QM_AGGFONTFREETYPE_LIBRARY AND NOT TARGET qm::aggfontfreetype)
  add_library(qm::aggfontfreetype INTERFACE IMPORTED GLOBAL)
  # The font engine's archive before agg's and FreeType's, which it uses.
  set_target_properties(qm::aggfontfreetype PROPERTIES
    INTERFACE_LINK_LIBRARIES "${QM_AGGFONTFREETYPE_LIBRARY};qm::agg;qm::freetype")
endif()

# qm_third_party(NAME...): stops with a clear message unless every qm::NAME
# exists (NAME: jpeg freetype agg aggfontfreetype pcre2 gsoap, or soapcpp2).
function(qm_third_party)
  set(missing "")
  foreach(name ${ARGN})
    if(name STREQUAL "soapcpp2")
      if(NOT QM_SOAPCPP2)
        list(APPEND missing soapcpp2)
      endif()
    elseif(NOT TARGET qm::${name})
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    if(QM_WIN)
      set(where "the cross-built prefix ${QM_DEPS_PREFIX} (tools/setup.sh makes it)")
    else()
      set(where "Debian's development packages (tools/setup.sh installs them)")
    endif()
    message(FATAL_ERROR "third-party libraries not found: ${missing}; they come from ${where}")
  endif()
endfunction()
