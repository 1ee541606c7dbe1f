# Small helpers shared by every folder's CMakeLists.txt.

# hc_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [QT])
# A GoogleTest executable registered with CTest. Tests run from the build root so
# they see the installed layout (the codec library, assets) exactly as the program does.
# Test code is compiled without optimisation: no test measures its own speed (the benchmarks in
# bench/ do, at the station's level), and at -O2 the test programs cost as much to compile as the
# station itself. The station's libraries a test links keep their optimisation.
function(hc_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -O0)
  # The shared headers were compiled for a Qt program: a test without Qt compiles as it is.
  _hc_links(${name} Qt6::Core qt)
  if(TARGET hc_test_pch AND qt)
    target_precompile_headers(${name} REUSE_FROM hc_test_pch)
    # Qt's generated file of a test holds nothing unless a header of the test declares a QObject:
    # loading the precompiled header would be most of its cost.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# hc_starts_program(<target...> [BUILD_ROOT] [OUTSIDE] [DEPENDS <target...>] [LIBS <lib...>]
#                   [DEFINES <def...>])
# Tests (or benchmarks) that start the real program, mostly in its connection-server or
# firmware-writer role: each is built after HC_HUD, links the application's library (hc_hud_app,
# wherever its files live) and finds the program at HC_HUD_PROGRAM. OUTSIDE: the test sees the
# program only from outside and links nothing of it. BUILD_ROOT: the test also reads files the build
# placed beside the program (HC_BUILD_ROOT). <depends>, <libs> and <defines> are what the tests need
# besides. A name that is no target (the sanitizer build leaves most tests out) is skipped.
function(hc_starts_program)
  cmake_parse_arguments(ARG "BUILD_ROOT;OUTSIDE" "" "DEPENDS;LIBS;DEFINES" ${ARGN})
  foreach(t ${ARG_UNPARSED_ARGUMENTS})
    if(NOT TARGET ${t})
      continue()
    endif()
    add_dependencies(${t} HC_HUD ${ARG_DEPENDS})
    if(NOT ARG_OUTSIDE)
      target_link_libraries(${t} PRIVATE hc_hud_app)
    endif()
    if(ARG_LIBS)
      target_link_libraries(${t} PRIVATE ${ARG_LIBS})
    endif()
    target_compile_definitions(${t} PRIVATE HC_HUD_PROGRAM="$<TARGET_FILE:HC_HUD>" ${ARG_DEFINES})
    if(ARG_BUILD_ROOT)
      target_compile_definitions(${t} PRIVATE HC_BUILD_ROOT="${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
endfunction()

# hc_folder_tests(<out var>)
# The names of the calling folder's *_test targets.
function(hc_folder_tests out)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER targets INCLUDE REGEX "_test$")
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# hc_make_test_pch()
# The headers every test program parses (GoogleTest, the standard library, Qt Core), compiled once
# into a precompiled header that hc_add_gtest hands to every test. Only headers every test can find
# belong here; a header whose content depends on which Qt modules a test links (QtTest's) would make
# the precompiled copy unusable for the others. gcc only: clang refuses a precompiled header made
# with other definitions, and the sanitizer build's few tests do not need it.
function(hc_make_test_pch)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  add_executable(hc_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(hc_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Qt6::Core)
  target_compile_options(hc_test_pch PRIVATE -O0)
  target_precompile_headers(hc_test_pch PRIVATE
    <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <sstream> <string> <thread> <vector>
    <gtest/gtest.h> <gmock/gmock.h>
    <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QObject> <QPointer> <QString>
    <QStringList> <QTemporaryDir> <QTimer> <QVariant>)
endfunction()

# hc_make_library_pch()
# The same for the station's libraries: the standard library, Qt Core, QCoro, spdlog and JSON
# headers nearly every module of a library that builds on the core parses, compiled once. gcc uses
# the precompiled copy only where the definitions it was made with (Qt Core's, spdlog's) are the
# same, which every library linking hc_core has; hc_glob_folder gives it to those.
function(hc_make_library_pch)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  add_library(hc_library_pch STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(hc_library_pch PRIVATE Qt6::Core QCoro6::Core spdlog::spdlog nlohmann_json::nlohmann_json)
  target_precompile_headers(hc_library_pch PRIVATE
    <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <set> <stdexcept> <string> <string_view> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDir> <QFile> <QList> <QObject> <QPointer> <QString>
    <QStringList> <QTimer> <QVariant> <QCoro/QCoroTask> <nlohmann/json.hpp> <spdlog/spdlog.h>)
endfunction()

# _hc_links(<target> <lib> <out var>): whether <target> is or links <lib>, directly or through the
# project's own libraries, as far as the libraries defined so far tell.
function(_hc_links target lib out)
  set(todo ${target})
  set(seen)
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL lib)
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs)
      list(APPEND todo ${libs})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# hc_copy_beside_program(<target> FILES <f...> DESTINATION <dir relative to build root>)
# Files the program reads at run time are copied into the build tree at the path it looks for them.
function(hc_copy_beside_program target)
  cmake_parse_arguments(ARG "" "DESTINATION" "FILES" ${ARGN})
  foreach(f ${ARG_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(fname ${f} NAME)
    set(out ${CMAKE_BINARY_DIR}/${ARG_DESTINATION}/${fname})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${abs} ${out}
      DEPENDS ${abs} COMMENT "Placing ${ARG_DESTINATION}/${fname}")
    list(APPEND outs ${out})
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}_${ARG_DESTINATION}_${ARG_FILES}" stamp)
  string(SUBSTRING "${stamp}" 0 60 stamp)
  string(MD5 h "${ARG_DESTINATION}${ARG_FILES}")
  add_custom_target(place_${target}_${h} ALL DEPENDS ${outs})
  add_dependencies(${target} place_${target}_${h})
endfunction()

# Flags for the sanitizer build (ASan + UBSan, no recovery so a finding fails the test).
set(HC_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)

# hc_add_fuzzer(<name> SECONDS <n> SOURCES <src...> [LIBS <lib...>])
# A libFuzzer target (sanitizer build with clang only), run by CTest for a bounded time.
function(hc_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT HC_SANITIZER_BUILD OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()

# hc_keep_sanitized(<files var> <list var>)
# Keeps the files whose path below the source root, without extension, is named in <list var>, or
# whose folder is named there with a trailing /.
function(hc_keep_sanitized files_var list_var)
  set(kept)
  foreach(f ${${files_var}})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    string(REGEX REPLACE "\\.[^./]*$" "" rel ${rel})
    get_filename_component(dir ${rel} DIRECTORY)
    if(rel IN_LIST ${list_var})
      list(APPEND kept ${f})
      set_property(GLOBAL APPEND PROPERTY HC_SANITIZED_FOUND ${rel})
    elseif("${dir}/" IN_LIST ${list_var})
      list(APPEND kept ${f})
      set_property(GLOBAL APPEND PROPERTY HC_SANITIZED_FOUND ${dir}/)
    endif()
  endforeach()
  set(${files_var} ${kept} PARENT_SCOPE)
endfunction()

# hc_check_sanitized()
# Fails the configuration when a module or test named for the sanitizer build was not found (moved
# or renamed), instead of silently leaving it out of the sanitized run.
function(hc_check_sanitized)
  get_property(found GLOBAL PROPERTY HC_SANITIZED_FOUND)
  set(missing)
  foreach(entry ${HC_SANITIZED_MODULES} ${HC_SANITIZED_TESTS})
    if(NOT entry IN_LIST found)
      list(APPEND missing ${entry})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "Named for the sanitizer build but not found in any folder's files: ${missing}")
  endif()
endfunction()

# hc_glob_folder(<target> [LIBS <lib...>])
# Adds every <name>.cpp/.h of the calling folder to <target>, and makes every <name>_test.cpp a
# test executable linked against <target>, <libs> and the shared test doubles. Adding a module or
# a test is then a matter of adding its files. The sanitizer build takes only the modules and tests
# named in HC_SANITIZED_MODULES and HC_SANITIZED_TESTS.
function(hc_glob_folder target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  if(HC_SANITIZER_BUILD)
    hc_keep_sanitized(srcs HC_SANITIZED_MODULES)
    hc_keep_sanitized(tests HC_SANITIZED_TESTS)
  endif()
  if(srcs)
    target_sources(${target} PRIVATE ${srcs})
    get_target_property(type ${target} TYPE)
    get_target_property(pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(TARGET hc_library_pch AND type STREQUAL "STATIC_LIBRARY" AND NOT pch)
      _hc_links(${target} hc_core links_core)
      if(links_core)
        target_precompile_headers(${target} REUSE_FROM hc_library_pch)
      endif()
    endif()
  endif()
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    hc_add_gtest(${name} SOURCES ${t} LIBS ${target} hc_testing ${ARG_LIBS})
  endforeach()
endfunction()

# hc_tests_read_build_tree(<target...>)
# Every *_test target of the calling folder reads files the build placed in the build tree (arm
# configurations, models): it gets HC_BUILD_ROOT and is built after <target...>.
function(hc_tests_read_build_tree)
  hc_folder_tests(tests)
  foreach(t ${tests})
    target_compile_definitions(${t} PRIVATE HC_BUILD_ROOT="${CMAKE_BINARY_DIR}")
    if(ARGN)
      add_dependencies(${t} ${ARGN})
    endif()
  endforeach()
endfunction()
