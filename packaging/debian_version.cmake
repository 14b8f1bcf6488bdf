# ostrand_debian_version(<launcher version> <output variable>)
# The launcher's version in Debian's syntax. The part after the first '-'
# marks a pre-release, which must sort before the release, as it does after
# '~'; a version without a Debian revision may hold no further '-', so those
# become '.' ("1.096-mst-alpha1" gives "1.096~mst.alpha1"). A version that
# gives no valid Debian version stops the configuration.
function(ostrand_debian_version version out)
  string(FIND "${version}" "-" dash)
  set(result "${version}")
  if(dash GREATER -1)
    string(SUBSTRING "${version}" 0 ${dash} release)
    math(EXPR dash "${dash} + 1")
    string(SUBSTRING "${version}" ${dash} -1 pre_release)
    string(REPLACE "-" "." pre_release "${pre_release}")
    set(result "${release}~${pre_release}")
  endif()
  if(NOT result MATCHES "^[0-9][A-Za-z0-9.+~]*$")
    message(FATAL_ERROR "Version '${version}' gives no valid Debian version")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
