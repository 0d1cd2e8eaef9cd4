# Each target's sources are compiled a few at a time, in one unit per batch
# that includes them, so that what they share (Boost, the standard library,
# GoogleTest and the templates they instantiate) is compiled once per batch
# instead of once per file. CMake's own unity build includes the sources by
# absolute path, which would keep ccache from reusing a batch built in
# another clone; these batches name them relative to the source folder.
#
# A source compiled alone: set SKIP_UNITY_BUILD_INCLUSION on it (the two
# heaviest units are, so that they build beside the batches). Names a file
# keeps to itself must be unique within its target, as in any unity build.
option(LUMENRIFT_UNITY_BUILD "Compile each target's sources in batches (a shorter build from nothing)" ON)
set(LUMENRIFT_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch when LUMENRIFT_UNITY_BUILD is on")
if(NOT LUMENRIFT_UNITY_BATCH_SIZE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "LUMENRIFT_UNITY_BATCH_SIZE is '${LUMENRIFT_UNITY_BATCH_SIZE}'; it must be a whole number above 0")
endif()

if(LUMENRIFT_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch every source is an included file, and GCC then takes a type of
  # that file holding a type without linkage (a coroutine's frame holding a
  # lambda, a class holding an anonymous-namespace member) for one that a
  # header would give to several units. A batch is one unit, as the file was.
  target_compile_options(lumenrift_warnings INTERFACE -Wno-subobject-linkage)
endif()

# lumenrift_unity_batches(<target>): replaces the target's own C++ sources
# under the source folder by batches of them.
function(lumenrift_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(batched)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    # A source compiled with options of its own keeps them by staying alone.
    set(alone FALSE)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(inside AND NOT alone)
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batched)

  math(EXPR last "${count} - 1")
  set(batch 0)
  foreach(first RANGE 0 ${last} ${LUMENRIFT_UNITY_BATCH_SIZE})
    list(SUBLIST batched ${first} ${LUMENRIFT_UNITY_BATCH_SIZE} members)
    set(content "// Sources of ${target} compiled as one unit.\n")
    foreach(path IN LISTS members)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(output ${PROJECT_BINARY_DIR}/unity/${target}_${batch}.cpp)
    # Written only when it changes, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${output})
    math(EXPR batch "${batch} + 1")
  endforeach()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# lumenrift_unity_batches_below(<folder>): every library and program defined
# in the folder and the folders below it.
function(lumenrift_unity_batches_below folder)
  if(NOT LUMENRIFT_UNITY_BUILD)
    return()
  endif()
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      lumenrift_unity_batches(${target})
    endif()
  endforeach()
  get_directory_property(folders DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(below IN LISTS folders)
    lumenrift_unity_batches_below(${below})
  endforeach()
endfunction()
