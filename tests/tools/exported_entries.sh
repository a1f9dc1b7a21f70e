#!/usr/bin/env bash
# Prints the names the library's sources mark for export, one a line.
grep -rh 'ZANDREL_EXPORT' "$1/src" | grep -v '#define' \
  | grep -oE 'ZANDREL_EXPORT[^(;=]*[(;=]' | sed -E 's/[(;=]$//' | awk '{print $NF}' | tr -d '*&' | sort -u
