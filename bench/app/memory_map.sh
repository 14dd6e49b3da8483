#!/usr/bin/env bash
# Where a running process's resident memory lies, from /proc/<pid>/smaps:
# the totals (anonymous, file pages, of which private and dirty), then the
# largest holders, mappings of one file counted together and anonymous
# mappings by kind ("[heap]", "[anon]" for malloc's thread arenas, the
# JavaScript engine's and Qt's own maps, "[stack]" ...).
# Usage: memory_map.sh <pid> [rows]
set -euo pipefail
pid=$1
rows=${2:-25}
awk -v rows="$rows" '
  /^[0-9a-f]+-[0-9a-f]+ / {
    name = (NF >= 6) ? $6 : "[anon]"
    n = split(name, parts, "/")
    name = parts[n]
    next
  }
  $1 == "Rss:" { rss[name] += $2; total += $2 }
  $1 == "Anonymous:" { anon[name] += $2; anonTotal += $2 }
  $1 == "Private_Dirty:" { dirty[name] += $2; dirtyTotal += $2 }
  $1 == "Private_Clean:" { clean[name] += $2; cleanTotal += $2 }
  END {
    printf "Rss %d MB: anonymous %d MB, private dirty %d MB, private clean %d MB, file pages %d MB\n",
      total / 1024, anonTotal / 1024, dirtyTotal / 1024, cleanTotal / 1024, (total - anonTotal) / 1024
    printf "%8s %8s %8s  %s\n", "Rss KB", "anon", "dirty", "mapping"
    for (k in rss) printf "%8d %8d %8d  %s\n", rss[k], anon[k], dirty[k], k | "sort -rn | head -n " rows
  }
' "/proc/$pid/smaps"
