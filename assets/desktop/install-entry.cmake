# Installs the desktop entry with the installed program's path in Exec and TryExec. Run at install time, so that
# a prefix given then (cmake --install --prefix) is the one written; DESTDIR is not part of the path.
# Expects TELVARA_ENTRY_IN (the entry's template), TELVARA_ENTRY_WORK (a scratch file), TELVARA_ENTRY_NAME and
# TELVARA_BINDIR (the program's folder on the PATH, relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${TELVARA_BINDIR}/telvara")

# Exec: one argument, quoted when it holds a reserved character, with the characters that need it escaped inside
# the quotes; then the whole as a desktop entry string (backslashes doubled).
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
# TryExec: a plain path, as a desktop entry string.
string(REPLACE "\\" "\\\\" tryexec "${program}")

file(READ "${TELVARA_ENTRY_IN}" entry)
string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
string(REPLACE "@TRYEXEC@" "${tryexec}" entry "${entry}")
file(WRITE "${TELVARA_ENTRY_WORK}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TELVARA_APPLICATIONS_DIR}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${TELVARA_ENTRY_WORK}" RENAME "${TELVARA_ENTRY_NAME}")
