# Every build compiles through ccache when it is installed (scripts/setup
# installs it). Paths under the source folder are hashed relative to it and
# the build folder is left out of the hash, so that a fresh clone in another
# folder, or another build folder with the same flags, finds what an earlier
# build left. The dependency mode takes the included files from the
# compiler's own list rather than running the preprocessor a second time on
# a miss. The sloppiness lets units that use a precompiled header, which is
# written just before them, be cached too.
option(LUMENRIFT_CCACHE "Compile through ccache when it is found" ON)
if(LUMENRIFT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(LUMENRIFT_CCACHE_PROGRAM ccache)
  if(LUMENRIFT_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${LUMENRIFT_CCACHE_PROGRAM})
  else()
    message(STATUS "ccache not found: every build compiles from nothing (scripts/setup installs it)")
  endif()
endif()
