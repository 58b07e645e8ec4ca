# Shared target settings. Everything is per target: no global compile flags.

option(MIRA2_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MIRA2_WERROR "Treat compiler warnings as errors" OFF)
option(MIRA2_FUZZ "Build the libFuzzer harnesses (clang): libraries instrumented for fuzzing" OFF)

# Warnings and Qt text-handling rules for a program the build runs: never
# instrumented, so that it runs alike in every preset.
function(mira_tool_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(MIRA2_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                                               QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
endfunction()

# Warnings, sanitizers and Qt text-handling rules for one of our targets.
function(mira_target_defaults target)
  mira_tool_defaults(${target})
  if(MIRA2_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(MIRA2_FUZZ)
    # Coverage for the fuzzer and the same sanitizers; the harnesses add the
    # fuzzer's main when they link (fuzz/CMakeLists.txt).
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# mira_add_test(NAME SOURCES files... LIBS libs... LABEL unit|integration|gui|faults
#               [RESOURCE_LOCK lock] [TIMEOUT seconds] [COST seconds] [ENVIRONMENT k=v...]
#               [KEYRING] [XVFB] [WEBENGINE])
# One QtTest executable registered with CTest under its label. KEYRING runs it
# in a private D-Bus session with a real, unlocked Secret Service keyring; XVFB
# runs it on a real X server (Xvfb) instead of the offscreen platform. COST is
# roughly how long it runs: a parallel run starts the long ones first.
# WEBENGINE marks a test that loads the web engine.
function(mira_add_test name)
  cmake_parse_arguments(T "KEYRING;XVFB;WEBENGINE" "LABEL;RESOURCE_LOCK;TIMEOUT;COST" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(MIRA2_SANITIZE)
    # Instrumented code runs two to three times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  mira_target_defaults(${name})
  if(T_KEYRING)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/with-keyring $<TARGET_FILE:${name}>)
  elseif(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1024x768x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_XVFB)
    set(env QT_QPA_PLATFORM=xcb)
  else()
    set(env QT_QPA_PLATFORM=offscreen)
  endif()
  # Tests run side by side (ctest -j): each keeps its settings, data and
  # caches in a home of its own, and only those holding the pcscd lock see a
  # PC/SC service at all, so that no other test's window finds their reader.
  set(home ${CMAKE_CURRENT_BINARY_DIR}/${name}.home)
  file(MAKE_DIRECTORY ${home})
  list(APPEND env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
                  XDG_CACHE_HOME=${home}/cache)
  if(NOT T_RESOURCE_LOCK STREQUAL "pcscd")
    list(APPEND env PCSCLITE_CSOCK_NAME=${CMAKE_BINARY_DIR}/no-pcscd.comm)
  endif()
  list(APPEND env QTWEBENGINE_DISABLE_SANDBOX=1 ${T_ENVIRONMENT})
  if(MIRA2_SANITIZE)
    # Leaks are reported, except those the suppression file lists (inside
    # system libraries). The simulators the tests start inherit these.
    set(asan_options detect_leaks=1)
    if(T_WEBENGINE)
      # The web engine (Chromium, inside libQt6WebEngineCore) deletes some of
      # its objects through a pointer to a smaller base type, and leaves many
      # to the end of the process, some with stacks that cannot be unwound
      # (fontconfig, udev): neither check can judge a process that loads it.
      set(asan_options detect_leaks=0:new_delete_type_mismatch=0)
    endif()
    list(APPEND env ASAN_OPTIONS=${asan_options}
                    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
                    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                                          ENVIRONMENT "${env}")
  # xvfb-run -a picks its display number racily: one X server at a time.
  if(T_XVFB)
    list(APPEND T_RESOURCE_LOCK xvfb)
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
