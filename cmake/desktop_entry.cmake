# morvane_write_desktop_entry(<template> <output>): the launcher entry with MORVANE_VIEWER_EXEC as
# its Exec argument, quoted and escaped as a desktop entry's Exec line needs (the rules the Viewer
# follows for its autostart entry). Runs at install time, where the prefix is known.
function(morvane_write_desktop_entry template output)
  set(path "${MORVANE_VIEWER_EXEC}")
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(path MATCHES "%" OR path MATCHES "[${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "The install prefix cannot stand in a launcher entry's Exec line: ${path}")
  endif()
  if(path MATCHES "[ \"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" path "${path}")
    set(path "\"${path}\"")
  endif()
  # The Exec value is itself a string value of the entry, where a backslash is an escape.
  string(REPLACE "\\" "\\\\" MORVANE_VIEWER_EXEC_ARGUMENT "${path}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()
