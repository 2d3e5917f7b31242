# Debian's own Pd releases for the real-Pd tests, unpacked into the build tree
# by debian-pd.sh (nothing is installed on the system).
#
#   ombra_debian_pd(VAR SUITE ARCH [PD64] [LIBPD | LIBPD_ONLY] [DEKEN])
#
# sets VAR to the launcher of that Pd (<build>/pd-hosts/<suite>-<arch>/pd; with
# PD64, <VAR>_64 to the double-precision one beside it), <VAR>_ROOT to the
# folder it is unpacked in and <VAR>_TARGET to the target pd_host_<suite>_<arch>,
# built with ALL, that fetches it. LIBPD fetches the suite's libpd with it
# (<VAR>_ROOT/libpd-run runs a program against it); LIBPD_ONLY its libpd0 alone,
# without Pd. DEKEN sets <VAR>_DEKEN to Pd's package manager of that suite,
# pd_deken.tcl of its GUI. A release that cannot be fetched fails the build,
# with debian-pd.sh's message.
function(ombra_debian_pd var suite arch)
  cmake_parse_arguments(PARSE_ARGV 3 arg "PD64;LIBPD;LIBPD_ONLY;DEKEN" "" "")
  set(root "${CMAKE_BINARY_DIR}/pd-hosts/${suite}-${arch}")
  set(outputs "${root}/pd")
  set(flags "")
  if(arg_PD64)
    list(APPEND outputs "${root}/pd64")
    list(APPEND flags --pd64)
  endif()
  if(arg_LIBPD)
    list(APPEND outputs "${root}/libpd-run")
    list(APPEND flags --libpd)
  elseif(arg_LIBPD_ONLY)
    set(outputs "${root}/libpd-run")
    list(APPEND flags --libpd-only)
  endif()
  set(deken "${root}/usr/lib/puredata/tcl/pd_deken.tcl")
  if(arg_DEKEN)
    list(APPEND outputs "${deken}")
    list(APPEND flags --deken)
  endif()
  string(MAKE_C_IDENTIFIER "pd_host_${suite}_${arch}" target)
  if(NOT TARGET ${target})
    add_custom_command(OUTPUT ${outputs}
      COMMAND "${PROJECT_SOURCE_DIR}/cmake/debian-pd.sh" ${suite} ${arch} "${root}" ${flags}
      DEPENDS "${PROJECT_SOURCE_DIR}/cmake/debian-pd.sh"
      COMMENT "Pd of Debian ${suite} for ${arch}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${outputs})
  endif()
  set(${var} "${root}/pd" PARENT_SCOPE)
  set(${var}_ROOT "${root}" PARENT_SCOPE)
  set(${var}_TARGET ${target} PARENT_SCOPE)
  if(arg_PD64)
    set(${var}_64 "${root}/pd64" PARENT_SCOPE)
  endif()
  if(arg_DEKEN)
    set(${var}_DEKEN "${deken}" PARENT_SCOPE)
  endif()
endfunction()
