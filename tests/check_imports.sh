#!/bin/sh
# Checks that an executable imports only Windows system DLLs: no MinGW
# runtime (libstdc++, libgcc, libwinpthread) may have to ship beside it.
set -u
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dlls=$("$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $dlls
allowed=" advapi32.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll winhttp.dll wininet.dll wintrust.dll ws2_32.dll bcrypt.dll cabinet.dll "
bad=0
for d in $dlls; do
  case "$allowed" in
    *" $d "*) ;;
    *) echo "not a system DLL: $d"; bad=1 ;;
  esac
done
exit $bad
