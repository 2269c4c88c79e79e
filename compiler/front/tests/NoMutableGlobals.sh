#!/bin/sh
# Fails when a library holds a data object in writable memory (.data, .bss and their thread-local
# forms): the compiler keeps all its state in the Compilation, so that runs in one process do not
# see each other. Constant tables that hold pointers sit in .data.rel.ro, which the loader makes
# read-only, and are not listed. The one exception is what the C++ compiler itself emits for
# exception handling: the DW.ref.* words through which the unwinder finds a type's typeinfo and
# the personality routine.
#
# Usage: NoMutableGlobals.sh library.a
set -eu
library="$1"
found=$(objdump -t "$library" | awk -F '\t' '
    NF >= 2 {
        n = split($1, left, " "); section = left[n]
        m = split($2, right, " "); name = right[m]
        if (name != section && section ~ /^\.(data|bss|tdata|tbss)/ && section !~ /^\.data\.rel\.ro/ &&
            name !~ /^DW\.ref\./)
            print section "\t" name
    }' | sort -u)
if [ -n "$found" ]; then
    echo "Writable data in $library:"
    echo "$found" | c++filt
    exit 1
fi
echo "No writable data in $library"
