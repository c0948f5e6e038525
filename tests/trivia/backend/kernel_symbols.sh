#!/usr/bin/env bash
# Fails when the AVX2 build of the leaderboards' reader defines a function that other files define too.
# The linker keeps one copy of such a function for the whole program, and if it kept this one, a CPU
# without AVX2 would run AVX2 code outside the reader. Whatever names a namespace only this build has
# is its own; simdjson's exception type (plain code, checked by hand) is the one allowed exception.
#
#   kernel_symbols.sh leaderboard_kernel_haswell.cpp.o
set -euo pipefail
shared=$(nm -C --defined-only "$@" | awk '$2 ~ /^[TWVu]$/ { $1 = ""; $2 = ""; print substr($0, 3) }' |
  grep -v -e 'kv::json_detail::haswell::' -e 'kv::trivia::Leaderboard::haswell_kernel::' -e 'simdjson::haswell::' |
  grep -v -x -e 'DW.ref.__gxx_personality_v0' -e 'simdjson::simdjson_error::~simdjson_error()' \
    -e 'simdjson::simdjson_error::what() const' -e 'typeinfo for simdjson::simdjson_error' \
    -e 'typeinfo name for simdjson::simdjson_error' -e 'vtable for simdjson::simdjson_error' || true)
if [[ -n $shared ]]; then
  echo "the AVX2 reader defines functions other files may share:" >&2
  echo "$shared" >&2
  exit 1
fi
echo "the AVX2 reader defines nothing another file shares"
