# Winelib build: ELF programs that run under Wine and may link Linux libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER winegcc)
set(CMAKE_CXX_COMPILER wineg++)
# WCHAR must be the 16-bit char16_t, as on Windows; TEXT("x") is then u"x".
set(CMAKE_C_FLAGS_INIT "-fno-short-wchar -UWINE_UNICODE_NATIVE")
set(CMAKE_CXX_FLAGS_INIT "-fno-short-wchar -UWINE_UNICODE_NATIVE")
set(CMAKE_EXECUTABLE_SUFFIX .exe)
set(CMAKE_RC_COMPILER wrc)
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> <SOURCE>")
# winegcc does not report the multiarch folder; the Linux libraries live there.
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
set(QM_KIND winelib)
set(QM_WINEARCH win64)
