# The module map. A module is one folder and one static library made of every .cpp in the folder
# (a new file is found with no edit here). Each folder declares itself in its CMakeLists.txt with
# one line that names what its sources include from other modules:
#
#   vt_core_module(<name> [DEPS <target> ...])       core/src/<name>/  -> vantoria_core_<name>
#   vt_desktop_module(<name> [DEPS <target> ...])    desktop/src/...   -> vantoria_desktop_<name>
#   vt_privileged_module(<name> [DEPS <target> ...]) privileged/...    -> vantoria_privileged_<name>
#   vt_module_test(<module target> [DEPS <target> ...] [NAME <exe>] [SOURCES ...] [TIMEOUT <s>])
#                                                    tests/<folder>/   -> test_<folder>
#
# DEPS are targets: the modules whose headers the folder includes (vantoria_core_json,
# vantoria_desktop_kontakt, ...) and any outside library (PkgConfig::..., OpenSSL::Crypto).
# A test folder without a CMakeLists.txt tests the module of its name and links only that module,
# test support and what DEPS add. Other targets that own a folder of sources link through
# vt_link(<target> <deps...>), which records them the same way; a folder whose sources build no
# target (a compile check run by a test) records itself with vt_map_folder(<name> DEPS ...). A
# target that writes a header into the generated folder records it with
# vt_generated_header(<target> <header>), and a top-level folder that a build does not add
# (the benchmarks without VT_BENCH) is named with vt_left_out(<folder>).
#
# cmake/check_includes.py reads the recorded map and every include of every source file (quoted,
# angle-bracket and relative forms, generated headers, in .cpp, .hpp, .inc, .mm and the like)
# and fails on an include of a module that the including folder does not declare, naming the
# target to add and the file to add it in. A module may include only its declared dependencies;
# a test folder may include whatever it links, directly or through its modules. It fails as well
# on a source in no mapped folder, on a source that no target compiles (a .cpp in a module's
# subfolder), on an include of a file in no module (a top-level folder without a CMakeLists.txt)
# or through a macro, on a quoted include of a header that is neither in the tree nor recorded
# by vt_generated_header (build_settings.hpp aside), on an include across a layer (the core includes only the core, ...), and
# on a cycle in the declared DEPS, named by the dependency added since the last map that passed;
# where declaring a module would close a cycle it names the cycle instead. The layers bind the
# DEPS too: a core module that declares a desktop module fails, and so does a raw
# target_link_libraries past them; a symbolic link in a module folder that points into another
# module fails, as its files would pass as the folder's own. It runs in every
# build (module_map_check, again whenever a source changes) and as the test build.module_map.

# The files the include check reads (in step with SOURCES in cmake/check_includes.py).
set(VT_SOURCE_EXTENSIONS cpp cc cxx c mm m hpp h hh hxx inc ipp)

function(vt_target_defaults target)
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${VT_GENERATED_DIR}")
  target_link_libraries(${target} PRIVATE vt_warnings)
endfunction()

# Links `target` with `deps` (PUBLIC unless a keyword says otherwise) and records them as the
# declared dependencies of the current folder. SCOPE linked: the folder may include everything
# the target links transitively (tests); direct (the default): only what is named here;
# umbrella: an interface target that stands for the modules it links (vantoria_core).
# FOLDER and DECLARED_IN default to the calling folder and its CMakeLists.txt.
function(vt_link target)
  cmake_parse_arguments(L "" "SCOPE;FOLDER;DECLARED_IN" "" ${ARGN})
  if(NOT L_SCOPE)
    set(L_SCOPE direct)
  endif()
  if(NOT L_FOLDER)
    set(L_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(deps ${L_UNPARSED_ARGUMENTS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(visibility INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(visibility PRIVATE)
  else()
    set(visibility PUBLIC)
  endif()
  if(deps)
    target_link_libraries(${target} ${visibility} ${deps})
  endif()
  list(REMOVE_ITEM deps PUBLIC PRIVATE INTERFACE)
  vt_record_folder("${L_FOLDER}" ${target} ${L_SCOPE} "${deps}" "${L_DECLARED_IN}")
endfunction()

# Records one line of the module map: `folder` holds sources of `target`, which may include `deps`.
function(vt_record_folder folder target scope deps declared_in)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
  if(NOT declared_in)
    file(RELATIVE_PATH declared_in "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_LIST_FILE}")
  endif()
  list(JOIN deps "," dep_text)
  set_property(GLOBAL APPEND PROPERTY VT_MODULE_MAP "${folder}|${target}|${scope}|${dep_text}|${declared_in}")
endfunction()

# A folder whose sources build no target of their own (a compile check run by a test): recorded
# under `name` with the modules its sources include, so that the include check reads them too.
function(vt_map_folder name)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  vt_record_folder("${CMAKE_CURRENT_SOURCE_DIR}" ${name} compile_check "${F_DEPS}" "")
endfunction()

# `target` writes `header` (a path below the generated folder, "embedded/ui.hpp"): a folder that
# includes it declares `target`, and the core includes none.
function(vt_generated_header target header)
  vt_record_folder("${CMAKE_CURRENT_SOURCE_DIR}" ${target} generated "${header}" "")
endfunction()

# A top-level folder of sources that this build does not add: the include check leaves it out.
function(vt_left_out folder)
  vt_record_folder("${CMAKE_SOURCE_DIR}/${folder}" ${folder} left_out "" "")
endfunction()

# Records the sources that every target of `directory` and its subfolders compiles, so that the
# include check finds a source that none compiles.
function(vt_record_compiled directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source ${sources})
      if(source MATCHES "\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" generated)
      if(NOT generated)
        file(RELATIVE_PATH source "${CMAKE_SOURCE_DIR}" "${source}")
        list(APPEND files "${source}")
      endif()
    endforeach()
    if(files)
      file(RELATIVE_PATH declared_in "${CMAKE_SOURCE_DIR}" "${source_dir}/CMakeLists.txt")
      vt_record_folder("${source_dir}" ${target} compiled "${files}" "${declared_in}")
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    vt_record_compiled("${subfolder}")
  endforeach()
endfunction()

# A static library of the folder's .cpp files (or SOURCES); an interface library when it has none.
function(vt_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    vt_target_defaults(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}" "${VT_GENERATED_DIR}")
  endif()
  vt_link(${target} ${M_DEPS})
endfunction()

function(vt_core_module name)
  vt_module(vantoria_core_${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VT_CORE_MODULES vantoria_core_${name})
endfunction()

# The code the privileged writer runs as root (privileged/), which the application links too.
function(vt_privileged_module name)
  vt_module(vantoria_privileged_${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VT_PRIVILEGED_MODULES vantoria_privileged_${name})
endfunction()

function(vt_desktop_module name)
  vt_module(vantoria_desktop_${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VT_DESKTOP_MODULES vantoria_desktop_${name})
endfunction()

# The test executable of the current folder tests/<folder>/: test_<folder> (or NAME) from the
# folder's .cpp files (or SOURCES), linked with the module under test, test support and DEPS.
# FOLDER is for tests/CMakeLists.txt, which declares the folders that have no CMakeLists.txt.
# RUN_SERIAL keeps the folder's tests from running beside any other test (tests that start
# processes every other test can see, such as a stand-in for a music host). FILTER (a
# --gtest_filter text) leaves out of the test list what another test runs in a setting of its
# own (the real Secret Service, say).
function(vt_module_test module)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;FOLDER;TIMEOUT;FILTER" "SOURCES;DEPS" ${ARGN})
  if(NOT T_FOLDER)
    set(T_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
    set(hint "")
  else()
    file(RELATIVE_PATH where "${CMAKE_SOURCE_DIR}" "${T_FOLDER}")
    set(hint DECLARED_IN "a new ${where}/CMakeLists.txt: vt_module_test(${module} DEPS <target>)")
  endif()
  get_filename_component(folder "${T_FOLDER}" NAME)
  if(NOT T_NAME)
    set(T_NAME test_${folder})
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS "${T_FOLDER}/*.cpp")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  vt_target_defaults(${T_NAME})
  vt_link(${T_NAME} SCOPE linked FOLDER "${T_FOLDER}" ${hint} ${module} vt_test_support ${T_DEPS}
          GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(serial "")
  if(T_RUN_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  set(filter "")
  if(T_FILTER)
    set(filter TEST_FILTER "${T_FILTER}")
  endif()
  # Listing the tests can take longer than the default 5 s on a loaded machine, and longer still
  # with the sanitizers; a listing cut off ends the whole ctest run.
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${folder}." DISCOVERY_MODE PRE_TEST ${filter}
                       DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${serial})
endfunction()

# The target of the module named like a test folder: core, privileged, desktop, then platform.
function(vt_module_named name out)
  foreach(candidate vantoria_core_${name} vantoria_privileged_${name} vantoria_desktop_${name}
                    vantoria_desktop_platform_${name})
    if(TARGET ${candidate})
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order.
# REQUIRED: a subfolder without one is an error that says what to write.
function(vt_add_subfolders)
  cmake_parse_arguments(S "REQUIRED" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    get_filename_component(leaf "${child}" NAME)
    if(NOT IS_DIRECTORY "${child}" OR leaf IN_LIST S_EXCLUDE)
      continue()
    endif()
    if(EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    elseif(S_REQUIRED)
      file(RELATIVE_PATH where "${CMAKE_SOURCE_DIR}" "${child}")
      message(FATAL_ERROR "${where}/ is a module folder without a CMakeLists.txt: add one with "
                          "the line vt_core_module(${leaf} DEPS <the targets it includes>)")
    endif()
  endforeach()
endfunction()

# Writes the recorded map and registers the include check (called once, at the end of the
# top-level CMakeLists.txt, when every folder has declared itself): the target module_map_check
# of the default build, which runs again when the map, the script or a source file changes, and
# the test build.module_map.
function(vt_module_map_check)
  vt_record_compiled("${CMAKE_SOURCE_DIR}")
  get_property(lines GLOBAL PROPERTY VT_MODULE_MAP)
  list(JOIN lines "\n" text)
  set(map "${CMAKE_BINARY_DIR}/module_map.txt")
  set(script "${CMAKE_SOURCE_DIR}/cmake/check_includes.py")
  file(CONFIGURE OUTPUT "${map}" CONTENT "${text}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(roots "")
  foreach(line ${lines})
    string(REGEX REPLACE "/.*|\\|.*" "" root "${line}")
    list(APPEND roots "${root}")
  endforeach()
  list(REMOVE_DUPLICATES roots)
  set(patterns "")
  foreach(root ${roots})
    foreach(extension ${VT_SOURCE_EXTENSIONS})
      list(APPEND patterns "${CMAKE_SOURCE_DIR}/${root}/*.${extension}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  set(stamp "${CMAKE_BINARY_DIR}/module_map.checked")
  add_custom_command(OUTPUT "${stamp}"
                     COMMAND Python3::Interpreter "${script}" "${CMAKE_SOURCE_DIR}" "${map}"
                     COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
                     DEPENDS "${script}" "${map}" ${sources}
                     COMMENT "Checking the includes against the module map"
                     VERBATIM)
  add_custom_target(module_map_check ALL DEPENDS "${stamp}")
  add_test(NAME build.module_map
           COMMAND Python3::Interpreter "${script}" "${CMAKE_SOURCE_DIR}" "${map}")
endfunction()
