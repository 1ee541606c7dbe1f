# Small helpers shared by every folder's CMakeLists.txt.

# hc_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [QT])
# A GoogleTest executable registered with CTest. Tests run from the build root so
# they see the installed layout (the codec library, assets) exactly as the program does.
function(hc_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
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
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    if(t MATCHES "_test$")
      target_compile_definitions(${t} PRIVATE HC_BUILD_ROOT="${CMAKE_BINARY_DIR}")
      if(ARGN)
        add_dependencies(${t} ${ARGN})
      endif()
    endif()
  endforeach()
endfunction()
