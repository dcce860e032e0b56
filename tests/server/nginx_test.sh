#!/bin/sh
# Two `pavocals serve` processes behind Debian's nginx on 127.0.0.1, nginx run as the test's
# user with a configuration of its own: both answer through it, the ids name the proxy, a tile
# through it is the tile asked of a process directly, and when one process stops the other
# serves every request.
# Usage: nginx_test.sh PAVOCALS EXAMPLES_DIR   (exit 77, skipped, without nginx)
set -u
pavocals=$1
examples=$2
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "no nginx: skipped"; exit 77; }
work=$(mktemp -d)
pids=""
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; status=1; }
status=0

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
front=$(free_port)
base=http://127.0.0.1:$front
for n in 1 2; do
  "$pavocals" serve "$examples" --base-url "$base" >"$work/serve$n.log" 2>&1 &
  pids="$pids $!"
  eval "pid$n=$!"
done
for n in 1 2; do
  for _ in $(seq 100); do [ -s "$work/serve$n.log" ] && break; sleep 0.05; done
  eval "port$n=$(head -1 "$work/serve$n.log" | sed -n 's|^http://127.0.0.1:\([0-9]*\)/$|\1|p')"
done
[ -n "$port1" ] && [ -n "$port2" ] || { echo "FAIL: the servers printed no address"; exit 1; }

user=""
[ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
cat >"$work/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  upstream pavocals {
    server 127.0.0.1:$port1;
    server 127.0.0.1:$port2;
    keepalive 8;
  }
  server {
    listen 127.0.0.1:$front;
    location / {
      proxy_pass http://pavocals;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_next_upstream error timeout http_503;
    }
  }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" >"$work/nginx.out" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.05; done

info=$(curl -s "$base/drawing-type2.cal/info.json")
echo "$info" | grep -q "\"id\": \"$base/drawing-type2.cal\"" || fail "info.json through nginx: $info"
tile=0,0,512,512/256,/0/default.png
curl -s -o "$work/front.png" "$base/drawing-type2.cal/$tile"
curl -s -o "$work/direct.png" "http://127.0.0.1:$port1/drawing-type2.cal/$tile"
cmp -s "$work/front.png" "$work/direct.png" || fail "a tile through nginx differs from the server's"
for i in $(seq 20); do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$base/drawing.cal/full/$((100 + i)),/0/default.png")
  [ "$code" = 200 ] || fail "request $i through nginx: $code"
done
for n in 1 2; do
  lines=$(grep -c '"GET /drawing.cal/full/' "$work/serve$n.log")
  [ "$lines" -gt 0 ] || fail "server $n answered nothing through nginx"
done

# One process stops; the other answers every request.
kill -INT "$pid1"
wait "$pid1" 2>/dev/null
for i in $(seq 10); do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$base/drawing.tg4/full/$((50 + i)),/0/default.png")
  [ "$code" = 200 ] || fail "request $i with one process stopped: $code"
done
[ $status -eq 0 ] && echo "two servers behind nginx answer as one"
exit $status
