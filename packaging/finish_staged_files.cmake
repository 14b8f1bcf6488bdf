# Run by CPack on the staged files before it builds the packages, doing what
# Debian's own packaging helpers do: manual pages and changelogs compressed
# with gzip -9 (-n keeps the name and time out of the header, so the same
# sources give the same package), and the compiler's notes (.comment), which
# CPack's plain strip leaves, removed from the programs. A `cmake --install`
# leaves the files as they are.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" OR file MATCHES "/share/doc/[^/]+/changelog$")
    set(command gzip -9 -n -f "${file}")
  elseif(file MATCHES "/(games|bin)/[^/]+$")
    set(command strip --remove-section=.comment "${file}")
  else()
    continue()
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${command} failed")
  endif()
endforeach()
