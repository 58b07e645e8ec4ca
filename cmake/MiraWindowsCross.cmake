# What the Windows cross build holds (top-level CMakeLists with
# MIRA2_WINDOWS_CROSS on). There is no OpenSSL for MinGW among Debian's
# packages; the kernel and the simulated cards take their few primitives
# (SHA-1, RSA, DES) from libgcrypt instead, which Debian ships for MinGW.
if(NOT WIN32)
  message(FATAL_ERROR "MIRA2_WINDOWS_CROSS needs the MinGW-w64 toolchain "
                      "(cmake/toolchains/mingw-w64-x86_64.cmake): use the windows-cross preset")
endif()

find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
set_target_properties(Gcrypt::Gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${GCRYPT_INCLUDE_DIR}
    # libgpg-error's static library reaches into Winsock for its estream.
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY};ws2_32")

enable_testing()
add_subdirectory(sigpad)
add_subdirectory(src/chipcard/kernel)
add_subdirectory(sim/emvcard)
add_subdirectory(tests/windows)

# The Windows sources that need Qt. Debian packages no Qt for Windows, so they
# are compiled (never linked) against the host's Qt 6 headers: enough to catch
# wrong Windows API use and drift from the interfaces they implement.
set(MIRA2_HOST_QT6_INCLUDE /usr/include/x86_64-linux-gnu/qt6 CACHE PATH
    "The host's Qt 6 headers, for compiling the Windows platform sources")
if(EXISTS ${MIRA2_HOST_QT6_INCLUDE}/QtCore/qglobal.h)
  file(GLOB platform_windows_sources ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
  add_library(platform_windows_compiled OBJECT ${platform_windows_sources})
  target_include_directories(platform_windows_compiled PRIVATE ${PROJECT_SOURCE_DIR}/src/platform)
  target_include_directories(platform_windows_compiled SYSTEM PRIVATE
                             ${MIRA2_HOST_QT6_INCLUDE} ${MIRA2_HOST_QT6_INCLUDE}/QtCore)
  mira_target_defaults(platform_windows_compiled)
else()
  message(STATUS "No Qt 6 headers at ${MIRA2_HOST_QT6_INCLUDE}: src/platform/windows not compiled")
endif()
