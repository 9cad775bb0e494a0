# The third-party libraries: in the win kinds those cross-built from Debian's
# sources, found the way the products find Debian's own on the host
# (find_package, pkg-config); on the host Debian's, through the qm:: targets.
# Each is touched where a build of it can break.
if(QM_FUZZ)
  return()
endif()
if(QM_WIN)
  if(NOT EXISTS ${QM_DEPS_PREFIX}/.stamp)
    message(FATAL_ERROR "no cross-built libraries in ${QM_DEPS_PREFIX}: run tools/setup.sh "
      "(QM_DEPS_CACHE chooses the cache folder)")
  endif()
  find_package(JPEG REQUIRED)
  find_package(Freetype REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCRE2 REQUIRED libpcre2-8)
  pkg_check_modules(GSOAP REQUIRED gsoap++)
  qm_third_party(agg aggfontfreetype soapcpp2)
  set(tp_libs JPEG::JPEG qm::aggfontfreetype ${FREETYPE_LIBRARIES} ${PCRE2_LINK_LIBRARIES} ${GSOAP_LIBRARIES})
  set(tp_includes ${PCRE2_INCLUDE_DIRS} ${GSOAP_INCLUDE_DIRS})
  set(tp_options ${GSOAP_CFLAGS_OTHER})
  set(tp_fonts "Z:${CMAKE_SOURCE_DIR}/build/fonts")
elseif(QM_HOST)
  qm_third_party(jpeg freetype agg aggfontfreetype pcre2 gsoap soapcpp2)
  set(tp_libs qm::jpeg qm::aggfontfreetype qm::pcre2 qm::gsoap)
  set(tp_includes "")
  set(tp_options "")
  set(tp_fonts "${CMAKE_SOURCE_DIR}/build/fonts")
else()
  return()
endif()

set(probe_out ${CMAKE_CURRENT_BINARY_DIR}/soap)
set(probe_files ${probe_out}/qmprobeC.cpp ${probe_out}/qmprobeServer.cpp ${probe_out}/qmprobeClient.cpp
  ${probe_out}/qmprobeH.h ${probe_out}/qmprobeStub.h ${probe_out}/probe.nsmap)
add_custom_command(OUTPUT ${probe_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${probe_out}
  # Client and server, no library module, no sample messages, WSDL or schema.
  COMMAND ${QM_SOAPCPP2} -L -x -w -pqmprobe -d ${probe_out} ${CMAKE_CURRENT_SOURCE_DIR}/probe_soap.h
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/probe_soap.h VERBATIM)
set(probe_stubs ${probe_out}/qmprobeC.cpp ${probe_out}/qmprobeServer.cpp ${probe_out}/qmprobeClient.cpp)
set_source_files_properties(${probe_stubs} PROPERTIES COMPILE_OPTIONS -w)

if(QM_SANITIZE)
  # agg's rasteriser shifts negative fixed-point values left (defined from
  # C++20 on), as in the page renderer.
  set_source_files_properties(ThirdParty_test.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
endif()
qm_gtest(third_party_test SOURCES ThirdParty_test.cpp ${probe_stubs} DEFS "QM_FONTS_DIR=\"${tp_fonts}\"")
target_include_directories(third_party_test PRIVATE ${probe_out} ${tp_includes})
target_compile_options(third_party_test PRIVATE ${tp_options})
target_link_libraries(third_party_test PRIVATE ${tp_libs})
if(QM_WIN)
  target_link_libraries(third_party_test PRIVATE ws2_32)
endif()
