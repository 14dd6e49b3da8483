#!/usr/bin/env bash
# The staged program on a virtual display with the word-processor switch on,
# a library of 10,000 items ("Big") and a small one ("Thesis") open. curl,
# trusting only the per-install authority, checks every route's status and
# body, CORS, the Host check, that plain HTTP gets no HTTP answer and that only
# 127.0.0.1 listens; a WebSocket client hears a library close and is closed
# with 1001 when the program quits.
# Usage: webapi_xvfb.sh <Lorvane program> <lv_make_large_library>
set -euo pipefail
program=$1
maker=$2
python=/usr/bin/python3 # the Debian packages bson and websockets belong to
needs="xdotool curl openssl ss $python"
"$python" -c 'import bson, websockets' 2>/dev/null || { echo "SKIP: python3-bson or python3-websockets missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../app/tests/xvfb_common.sh"
ws=""
trap 'kill -KILL ${pid:-} ${ws:-} 2>/dev/null || true; kill_helpers; rm -rf "$home"' EXIT

container=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group
mkdir -p "$container/AppSupport"
printf '{"_citationForWord":true}' >"$container/AppSupport/.deviceconf"
"$maker" "$home/Big.lvlib" 10000 >"$home/make.txt" 2>&1 || fail "could not make Big"
"$maker" "$home/Thesis.lvlib" 3 0 --others >>"$home/make.txt" 2>&1 || fail "could not make Thesis"
"$maker" "$home/Huge.lvlib" 50000 >>"$home/make.txt" 2>&1 || fail "could not make Huge"

"$program" "$home/Big.lvlib" >"$home/run.txt" 2>&1 &
pid=$!
wait_window Big >/dev/null || fail "Big did not open"
timeout 60 "$program" "$home/Thesis.lvlib" >"$home/run2.txt" 2>&1 || fail "the second start did not end with 0"
thesis=$(wait_window Thesis) || fail "Thesis did not open"

# The authority appears with the first start; its PEM form is all curl trusts.
for _ in $(seq 1 240); do [ -s "$container/WebApi/CA.cer" ] && break; sleep 0.25; done
[ -s "$container/WebApi/CA.cer" ] || fail "no CA.cer"
ca=$home/ca.pem
openssl x509 -inform DER -in "$container/WebApi/CA.cer" -out "$ca" || fail "CA.cer is not a DER certificate"

# The first port of 7770-7774 that answers our ping with our authority.
port=""
for _ in $(seq 1 240); do
  for p in 7770 7771 7772 7773 7774; do
    if [ "$(curl -s --cacert "$ca" "https://127.0.0.1:$p/api/v1/ping" 2>/dev/null || true)" = "{}" ]; then port=$p; break 2; fi
  done
  sleep 0.25
done
[ -n "$port" ] || fail "no web API on 7770-7774"
base="https://127.0.0.1:$port/api/v1"

# request <method> <path> [curl args]: status on the first line, body after.
request() {
  local method=$1 path=$2
  shift 2
  curl -sS --cacert "$ca" -X "$method" -o "$home/body" -w '%{http_code}\n' "$@" "$base$path" >"$home/status" ||
    fail "curl $method $path failed"
  cat "$home/status"
  cat "$home/body"
}
json() { "$python" -c "import json,sys; d=json.load(open('$home/body')); $1"; }

libs=$(request GET /libraries)
[ "$(head -1 <<<"$libs")" = 200 ] || fail "libraries: $libs"
uuid() { json "print([l['uuid'] for l in d if l['name']=='$1'][0])"; }
big=$(uuid Big) || fail "libraries lack Big: $libs"
small=$(uuid Thesis) || fail "libraries lack Thesis: $libs"
[ "$(json 'print(sorted(l["name"] for l in d))')" = "['Big', 'Thesis']" ] || fail "libraries: $libs"

notFound='{"error":true,"reason":"Not Found"}'
# path | status | exact body ("-": checked below)
while IFS='|' read -r method path status body; do
  answer=$(request "$method" "$path")
  [ "$(head -1 <<<"$answer")" = "$status" ] || fail "$method $path: status $(head -1 <<<"$answer"), not $status"
  [ "$body" = - ] || [ "$(cat "$home/body")" = "$body" ] || fail "$method $path: body $(cat "$home/body")"
done <<EOF
GET|/ping|200|{}
GET|/library/$small/item/note-1|404|$notFound
GET|/library/$small/item/arc-1|404|$notFound
GET|/library/$small/item/del-1|404|$notFound
GET|/library/$small/item/no-such-id|404|$notFound
GET|/library/$small/item/item1/locate|200|[]
GET|/library/no-such-library/items|404|$notFound
GET|/cite-style/no-such-style|404|$notFound
GET|/no/such/path|404|$notFound
GET|/library/$small/item/item1|200|-
EOF
json 'assert d["id"]=="item1" and d["title"]=="A study of things, part 1" and d["au0"]==["Smith, Jane", "Doe, John"]' ||
  fail "item1: $(cat "$home/body")"
grep -q "\[WebApi\] Failed to get cite style: no-such-style" "$logs"/* || fail "no log line for the unknown style"

request GET "/library/$small/items" >/dev/null
json 'assert sorted(i["id"] for i in d)==["item0","item1","item2"], d' || fail "Thesis items: $(cat "$home/body")"
request GET "/library/$big/items" >/dev/null
json 'assert len(d)==10000 and all(i["_t"]=="I" for i in d)' || fail "Big items: $(head -c 300 "$home/body")"

# Styles: the default is a listed style until the add-in uses another.
request GET /cite-styles >/dev/null
first=$(json 'ids=[s["id"] for s in d["styles"]]; assert d["lastStyleId"] in ids; print([i for i in ids if i!=d["lastStyleId"]][0])') ||
  fail "cite-styles: $(head -c 300 "$home/body")"
[ "$(request POST "/cite-style/$first/use")" = "$(printf '200\n{}')" ] || fail "use $first"
for _ in $(seq 1 40); do
  request GET /cite-styles >/dev/null
  [ "$(json 'print(d["lastStyleId"])')" = "$first" ] && break
  sleep 0.25
done
[ "$(json 'print(d["lastStyleId"])')" = "$first" ] || fail "lastStyleId is not the used style"
request GET "/cite-style/$first" >/dev/null
json "assert d['id']=='$first' and '<style' in d['content']" || fail "cite-style $first"

# CORS: a preflight's headers, and the headers on an error answer.
curl -sS --cacert "$ca" -D "$home/headers" -o "$home/body" -X OPTIONS -H 'Origin: https://addin.example' \
  -H 'Access-Control-Request-Method: GET' "$base/ping" || fail "preflight failed"
grep -qi '^HTTP/1.1 200' "$home/headers" || fail "preflight: $(cat "$home/headers")"
[ ! -s "$home/body" ] || fail "preflight has a body"
for header in 'access-control-allow-origin: \*' 'access-control-allow-methods: GET, POST, PUT, OPTIONS, DELETE, PATCH' \
  'access-control-allow-headers: Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin' \
  'access-control-max-age: 600'; do
  grep -qi "^$header" "$home/headers" || fail "preflight lacks $header"
done
curl -sS --cacert "$ca" -D "$home/headers" -o "$home/body" -H 'Origin: https://addin.example' "$base/no/such/path"
grep -qi '^access-control-allow-origin: \*' "$home/headers" || fail "an error answer lacks CORS"

# Another host name rebound to loopback is refused.
answer=$(request GET /ping -H "Host: evil.example:$port")
[ "$answer" = "$(printf '403\n{"error":true,"reason":"Forbidden"}')" ] || fail "evil Host: $answer"

# Plain HTTP gets no HTTP answer; only 127.0.0.1 listens.
plain=0
curl -sS "http://127.0.0.1:$port/api/v1/ping" >"$home/plain" 2>&1 || plain=$?
[ "$plain" -ne 0 ] && ! grep -q '{}' "$home/plain" || fail "plain HTTP was answered: $(cat "$home/plain")"
listeners=$(ss -ltnH "sport = :$port" | awk '{print $4}')
[ "$listeners" = "127.0.0.1:$port" ] || fail "listening on: $listeners"

# The locate route while a library opens: asked again and again from the
# moment the program is told to open it, it answers once the library's
# document exists, and the window shows the item once its items are loaded
# (the screen goes to $LV_WEBAPI_SHOTS/locate-while-opening.png).
huge=$(cat "$home/Huge.lvlib/id")
[ -n "$huge" ] || fail "Huge has no id"
timeout 60 "$program" "$home/Huge.lvlib" >"$home/run3.txt" 2>&1 || fail "the third start did not end with 0"
located=""
for _ in $(seq 1 1200); do
  code=$(curl -s --cacert "$ca" -o "$home/body" -w '%{http_code}' "$base/library/$huge/item/item49999/locate" || true)
  if [ "$code" = 200 ]; then located=1; break; fi
  [ "$code" = 404 ] || fail "locate while opening: status $code"
  sleep 0.1
done
[ -n "$located" ] || fail "the locate route never answered for Huge"
[ "$(cat "$home/body")" = "[]" ] || fail "locate while opening: $(cat "$home/body")"
hugeWindow=$(wait_window Huge) || fail "Huge did not open"
if grep -qF "Store is not ready when locating document: item49999" "$logs"/* 2>/dev/null; then
  echo "NOTE: the locate came while Huge's items were loading"
fi
grep -qF "Locate item failed" "$logs"/* 2>/dev/null && fail "the locate failed: $(grep -F 'Locate item failed' "$logs"/*)"
if [ -n "${LV_WEBAPI_SHOTS:-}" ]; then
  mkdir -p "$LV_WEBAPI_SHOTS"
  sleep 5
  import -window root "$LV_WEBAPI_SHOTS/locate-while-opening.png"
fi
xdotool windowfocus --sync "$hugeWindow" key --clearmodifiers ctrl+w
# Closed before the WebSocket client registers, which hears only Thesis.
for _ in $(seq 1 480); do
  request GET /libraries >/dev/null
  json 'assert "Huge" not in [l["name"] for l in d]' 2>/dev/null && break
  sleep 0.25
done
json 'assert "Huge" not in [l["name"] for l in d]' || fail "Huge did not close: $(cat "$home/body")"

# The WebSocket: a registered client hears Thesis close, then the quit closes it with 1001.
mkfifo "$home/ws.in"
LV_CA_FILE=$ca "$python" "$here/ws_client.py" "wss://127.0.0.1:$port/api/v1/websocket" <"$home/ws.in" >"$home/ws.out" 2>&1 &
ws=$!
exec 3>"$home/ws.in"
echo "connect 5c7f1e9a-3b2d-4f60-9a1b-2c3d4e5f6a7b" >&3
for _ in $(seq 1 80); do grep -q '"command": "connect"' "$home/ws.out" && break; sleep 0.25; done
grep -q '"command": "connect"' "$home/ws.out" || fail "the WebSocket client did not connect: $(cat "$home/ws.out")"
sleep 1 # the Connect is read on the server's own thread
xdotool windowfocus --sync "$thesis" key --clearmodifiers ctrl+w
for _ in $(seq 1 120); do grep -q 'LibraryAvailabilityChange' "$home/ws.out" && break; sleep 0.25; done
[ "$(grep -c 'LibraryAvailabilityChange' "$home/ws.out")" = 1 ] || fail "closing Thesis: $(cat "$home/ws.out")"
kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "SIGTERM exited with $status"
for _ in $(seq 1 20); do grep -q '"event": "closed"' "$home/ws.out" && break; sleep 0.25; done
grep -q '"event": "closed", "code": 1001' "$home/ws.out" || fail "the WebSocket was not closed with 1001: $(cat "$home/ws.out")"
exec 3>&-
echo "PASS"
