# Pd's sources of one of Debian's releases (the source package puredata, which
# holds libpd too), fetched into the build tree by debian-pd-source.sh when the
# tree is configured, and the file lists of its libpd/Makefile.
#
# ombra_pd_source(DIR SUITE): fetches SUITE's sources into DIR unless there.
# ombra_pd_make_list(VAR DIR NAME): the file list NAME of DIR's libpd/Makefile,
# as paths into DIR/src.

function(ombra_pd_source dir suite)
  if(NOT EXISTS "${dir}/VERSION")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/cmake/debian-pd-source.sh" ${suite} "${dir}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

function(ombra_pd_make_list var dir name)
  file(READ "${dir}/libpd/Makefile" makefile)
  string(REPLACE "\\\n" " " makefile "${makefile}")
  if(NOT makefile MATCHES "\n${name} = ([^\n]*)")
    message(FATAL_ERROR "no ${name} in Pd's libpd/Makefile")
  endif()
  string(REGEX REPLACE "[\t ]+" ";" list "${CMAKE_MATCH_1}")
  list(FILTER list EXCLUDE REGEX "^$")
  list(TRANSFORM list PREPEND "${dir}/src/")
  set(${var} ${list} PARENT_SCOPE)
endfunction()
