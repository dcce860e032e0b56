#!/bin/sh
# Checks a Windows build's DLLs with objdump -p: the module's export table holds exactly DllMain
# at ordinal 1 and fltInfo, fltLoad, fltSave at 100, 101, 102 (nothing at 2 to 99), and no DLL
# needs anything beyond the Windows system DLLs and the other two of ours.
# Usage: check_dll.sh OBJDUMP BINDIR
set -eu
objdump=$1
bin=$2
status=0

# "ORDINAL NAME" per named export: the name table's index plus the ordinal base.
exports() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^[ \t]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
    names { names = 0 }'
}

for dll in pavocals pavokern pavofax; do
  [ -f "$bin/$dll.dll" ] || { echo "missing $bin/$dll.dll"; status=1; continue; }
  needs=$("$objdump" -p "$bin/$dll.dll" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
  echo "$dll.dll needs: $needs"
  for need in $needs; do
    case $(echo "$need" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | pavokern.dll | pavofax.dll) ;;
      *) echo "$dll.dll needs $need, which a bare Windows does not have"; status=1 ;;
    esac
  done
done

got=$(exports "$bin/pavocals.dll" | sort -n | tr '\n' ',' )
want="1 DllMain,100 fltInfo,101 fltLoad,102 fltSave,"
echo "pavocals.dll exports: $got"
if [ "$got" != "$want" ]; then
  echo "expected: $want"
  status=1
fi
# Entries of the address table without a name would be exports by ordinal alone.
count=$("$objdump" -p "$bin/pavocals.dll" | awk '/^Export Address Table -- Ordinal Base/ { t = 1; next }
  t && /Export RVA/ { n++ } t && /^$/ { t = 0 } END { print n + 0 }')
if [ "$count" != 4 ]; then
  echo "pavocals.dll has $count entries in its export address table, expected 4"
  status=1
fi
for lib in pavokern pavofax; do
  echo "$lib.dll exports: $(exports "$bin/$lib.dll" | awk '{ print $2 }' | sort | tr '\n' ' ')"
done
exit $status
