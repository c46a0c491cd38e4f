# The launcher's desktop entry, written at configure time for the build tree
# and at install time for the installed bundle (this file is included by both).

set(LAUNCHER_DESKTOP_ID vostrahel-launcher.desktop)
set(LAUNCHER_LINK_TYPES x-scheme-handler/vt-launch x-scheme-handler/vt-launchs)
set(_launcher_desktop_template ${CMAKE_CURRENT_LIST_DIR}/../resources/vostrahel-launcher.desktop.in)

# Sets out to the Exec value that starts program with the link as %u.
# The program is quoted only where desktop entry quoting requires it
# (a blank or a reserved character): xdg-open's generic opener takes Exec's
# first word as it stands, while GLib applies the quoting rules.
function(launcher_desktop_exec out program)
  # A literal percent sign is written twice, quoted or not.
  string(REPLACE "%" "%%" arg "${program}")
  if(arg MATCHES "[ \t\n\r\"'\\\\<>~|&;$*?#()`]")
    # Inside the quotes ", `, $ and \ take a backslash.
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  # The escapes of a string value come on top of the quoting rule.
  string(REPLACE "\\" "\\\\" arg "${arg}")
  string(REPLACE "\n" "\\n" arg "${arg}")
  string(REPLACE "\t" "\\t" arg "${arg}")
  string(REPLACE "\r" "\\r" arg "${arg}")
  set(${out} "${arg} %u" PARENT_SCOPE)
endfunction()

# Writes the desktop entry for program to path.
function(launcher_write_desktop_entry path program)
  launcher_desktop_exec(LAUNCHER_DESKTOP_EXEC "${program}")
  file(READ ${_launcher_desktop_template} _text)
  # file(CONFIGURE) would refuse a "<" in the path.
  string(CONFIGURE "${_text}" _text @ONLY)
  file(WRITE "${path}" "${_text}")
endfunction()
