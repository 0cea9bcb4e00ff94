#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_describe_test.sh BUSCLI DESCRIPTIONS: the service descriptions
# buscli reads (no bus needed): the installed ones read cleanly, every
# broken one is refused whole with its reason and the others still read,
# and the layout describe shows is the one the rules give.
set -u
B=$1 shipped=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

BUSLINE_SERVICES=$shipped "$B" describe >"$work/out" 2>"$work/err" || fail "describe: exit $?"
grep -q '^camera_head 310 ' "$work/out" || { fail "the camera head's description"; cat "$work/out"; }
[ "$(cat "$work/err")" = "buscli: 1 description" ] || { fail "shipped descriptions: complaints"; cat "$work/err"; }

# One good description beside each broken one:
# <what>|<complaint>|<JSON: whole, or msg/field and a message's or field's>
good='{"service":"good","id":7,"messages":[{"name":"ping","mid":100,"fields":[{"name":"n","type":"u8"}]}]}'
msg() { printf '{"service":"bad","messages":[%s]}' "$1"; }
field() { msg "{\"name\":\"m\",\"mid\":100,\"fields\":[$1]}"; }
n=0
while IFS='|' read -r what says json; do
  case $json in
    msg\ *) json=$(msg "${json#msg }") ;;
    field\ *) json=$(field "${json#field }") ;;
  esac
  n=$((n + 1))
  dir=$work/case$n
  mkdir "$dir"
  printf '%s' "$good" >"$dir/a_good.json"
  printf '%s' "$json" >"$dir/bad.json"
  BUSLINE_SERVICES=$dir "$B" describe >"$dir/out" 2>"$dir/err" || fail "$what: exit $?"
  grep -F -- "$says" "$dir/err" | grep -q '^buscli: .*/bad.json: ' || { fail "$what: no '$says'"; cat "$dir/err"; }
  grep -q '^good 7 ' "$dir/out" && ! grep -q '^bad ' "$dir/out" || { fail "$what: the good one lost or the bad one read"; cat "$dir/out"; }
done <<'CASES'
not JSON|description: not JSON at byte|{"service":
text after the object|text after the object|{"service":"x","messages":[]} x
not an object|description: must be a JSON object|[1]
unknown key|description: unknown key "servise"|{"servise":"x"}
no messages|messages: must be a list of 1 to 256 messages|{"service":"bad"}
a name of other characters|"name" must be a name|msg {"name":"a b","mid":100}
a mid beyond 16 bits|"mid" must be from 1 to 65535|msg {"name":"m","mid":65536}
no mid|"mid" is missing|msg {"name":"m"}
two messages on one mid|m and n share mid 100|msg {"name":"m","mid":100},{"name":"n","mid":100}
two messages of one name|a second message m|msg {"name":"m","mid":100},{"name":"m","mid":101}
unknown type|unknown type "u33"|field {"name":"a","type":"u33"}
a string without its size|a string needs "size"|field {"name":"a","type":"string"}
a field twice|a second field a|field {"name":"a","type":"u8"},{"name":"a","type":"u8"}
larger than a payload|larger than a payload (8192 bytes)|field {"name":"a","type":"u32","count":2049}
fields larger than a payload|the fields are larger than a payload|field {"name":"a","type":"u8","count":8192},{"name":"b","type":"u8"}
an empty array|"count" must be from 1 to 8192|field {"name":"a","type":"u8","count":0}
an enumeration of a string|"enum" needs an integer type|field {"name":"a","type":"string","size":4,"enum":{"x":1}}
an enumeration value the type cannot hold|enum value of x must be an integer the type holds|field {"name":"a","type":"u8","enum":{"x":256}}
two names of one value|enum names x and y share a value|field {"name":"a","type":"u8","enum":{"x":1,"y":1}}
an unsigned error|an "error" field must be a signed integer|field {"name":"a","type":"u32","error":true}
decimals out of bounds|"decimals" must be from 0 to 6|field {"name":"a","type":"i32","decimals":7}
decimals of 64 bits|take integers of at most 32 bits|field {"name":"a","type":"i64","decimals":1}
a unit with a quote|"unit" must be printable ASCII without|field {"name":"a","type":"i32","unit":"d\"g"}
structures too deep|structures nest at most 4 deep|field {"name":"a","type":"struct","fields":[{"name":"b","type":"struct","fields":[{"name":"c","type":"struct","fields":[{"name":"d","type":"struct","fields":[{"name":"e","type":"struct","fields":[{"name":"f","type":"u8"}]}]}]}]}]}
an answer not described|"answer" must name a message of this service|msg {"name":"m","mid":100,"answer":"r"}
a match the answer lacks|"match" must name an integer field of the request and of its answer|msg {"name":"m","mid":100,"answer":"r","match":"seq","fields":[{"name":"seq","type":"u32"}]},{"name":"r","mid":101,"fields":[{"name":"n","type":"u32"}]}
a match of other kinds|"match" must name an integer field|msg {"name":"m","mid":100,"answer":"r","match":"seq","fields":[{"name":"seq","type":"u32"}]},{"name":"r","mid":101,"fields":[{"name":"seq","type":"u16"}]}
a type used before it is defined|unknown type "later"|{"service":"bad","types":[{"name":"early","type":"later"},{"name":"later","type":"u8"}],"messages":[{"name":"m","mid":100}]}
a named type given presentation again|takes only "name", "count" and "about"|{"service":"bad","types":[{"name":"t","type":"u8"}],"messages":[{"name":"m","mid":100,"fields":[{"name":"a","type":"t","unit":"x"}]}]}
a message of a scalar type|"type" must name a struct type|{"service":"bad","types":[{"name":"t","type":"u8"}],"messages":[{"name":"m","mid":100,"type":"t"}]}
nesting past the tokener|description: not JSON at byte|[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]
CASES

# A file larger than a description may be is not read.
dir=$work/big
mkdir "$dir"
head -c 70000 /dev/zero | tr '\0' ' ' >"$dir/big.json"
BUSLINE_SERVICES=$dir "$B" describe >/dev/null 2>"$dir/err"
grep -q 'big.json: not a description (a regular file of at most 65536 bytes)' "$dir/err" || { fail "big file"; cat "$dir/err"; }

# The layout: offsets follow the fields, named types and arrays of
# structures; what describe --json shows.
dir=$work/layout
mkdir "$dir"
cat >"$dir/l.json" <<'JSON'
{"service": "l", "id": 9,
 "types": [{"name": "pt", "type": "struct", "fields": [{"name": "x", "type": "i16", "unit": "mm", "decimals": 2},
                                                          {"name": "tag", "type": "string", "size": 3}]}],
 "messages": [{"name": "m", "mid": 100, "fields": [
   {"name": "a", "type": "u8"}, {"name": "gap", "type": "pad", "size": 3},
   {"name": "p", "type": "pt", "count": 2}, {"name": "z", "type": "u64"}]}]}
JSON
BUSLINE_SERVICES=$dir "$B" describe --json >"$dir/out" 2>"$dir/err" || fail "layout: exit $?"
python3 - "$dir/out" <<'PY' || fail "layout: describe --json"
import json, sys
d = json.load(open(sys.argv[1]))
m = d["messages"][0]
assert m["size"] == 1 + 3 + 2 * 5 + 8, m
f = {x["name"]: x for x in m["fields"]}
assert f["p"]["count"] == 2 and f["p"]["type"] == "struct", f
assert f["p"]["fields"][0] == {"name": "x", "type": "i16", "unit": "mm", "decimals": 2}, f["p"]
assert f["gap"] == {"name": "gap", "type": "pad", "size": 3}, f
PY

echo "buscli descriptions: $failures failures"
[ $failures -eq 0 ]
