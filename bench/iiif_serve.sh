#!/usr/bin/env bash
# `pavocals serve` beside IIPImage, in one run on one machine: IIPImage (Debian's
# iipimage-server, 14 FastCGI processes on Unix sockets behind Debian's nginx) serves the E-size drawing
# (17600 x 13600) as the tiled pyramidal TIFF archives make for it (vips tiffsave --tile
# --pyramid, 512 tiles, deflate); pavocals serves the original CALS Type 1, Type 2 and tiled G4
# files. The load is wrk at concurrency 64 over one fixed random set of 3000 tile URLs at scale
# factors 1 to 64 (JPEG):
#   - cold: one pass over the 3000 URLs from freshly started servers (empty caches);
#   - warm: then 10 s of wrk cycling over them;
#   - the servers' peak resident memory (IIPImage: its processes summed);
#   - the first tile of a never-seen Type 1 file against one of a never-seen Type 2 file.
# It installs what it needs (as root) and prints Markdown tables.
#
#   bench/iiif_serve.sh [BUILD_DIR]   (default build; it needs bin/pavocals and bin/e2e_images)
#
# Environment: IIIF_DIR (work folder, default BUILD_DIR/iiif-serve), IIIF_SECONDS (warm, default 10),
# IIIF_PROCESSES (IIPImage's FastCGI processes, default 14), IIIF_DECODES (pavocals serve's
# --decodes), IIIF_ONLY=pavocals (pavocals alone).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=${IIIF_DIR:-$build/iiif-serve}
seconds=${IIIF_SECONDS:-10}
processes=${IIIF_PROCESSES:-14}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
iipsrv=/usr/lib/iipimage-server/iipsrv.fcgi
[ -x "$pavocals" ] && [ -x "$images" ] || {
  echo "$build lacks bin/pavocals or bin/e2e_images: build with -DPAVOCALS_BENCH=ON" >&2
  exit 1
}
needed=(iipimage-server nginx wrk libvips-tools curl python3)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    exit 1
  fi
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)
mkdir -p "$work/archive" "$work/pyramid"
pids=()
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The pictures: the drawing as each kind, and the pyramid made from its G4 TIFF.
a=$work/archive
if [ ! -s "$work/pyramid/esize.tif" ]; then
  echo "== making the E-size drawing, its three kinds and its pyramid" >&2
  "$images" drawing 17600 13600 5 200 1 "$work/esize.pbm"
  "$pavocals" convert "$work/esize.pbm" "$a/esize.cal" --force
  "$pavocals" convert "$work/esize.pbm" "$a/esize-type2.cal" --to cals2 --force
  "$pavocals" convert "$work/esize.pbm" "$a/esize.tg4" --force
  "$pavocals" convert "$work/esize.pbm" "$work/esize-g4.tif" --force
  /usr/bin/time -f '%e %M' -o "$work/vips.time" vips tiffsave "$work/esize-g4.tif" \
    "$work/pyramid/esize.tif" --tile --pyramid --tile-width 512 --tile-height 512 \
    --compression deflate
  rm "$work/esize.pbm"
fi

# 3000 tile URLs at scale factors 1 to 64, fixed by the seed.
python3 - 17600 13600 3000 35 >"$work/urls.txt" <<'PY'
import random, sys
w, h, n, seed = map(int, sys.argv[1:])
rng = random.Random(seed)
for _ in range(n):
    sf = 1 << rng.randrange(7)
    span = 512 * sf
    x, y = rng.randrange(-(-w // span)) * span, rng.randrange(-(-h // span)) * span
    rw, rh = min(span, w - x), min(span, h - y)
    print(f"{x},{y},{rw},{rh}/{-(-rw // sf)},/0/default.jpg")
PY
# wrk's scripts: cycling over the URLs from each thread's offset, or each URL once (each thread
# its share; a connection whose thread is done repeats the thread's first URL until wrk ends).
cat >"$work/cycle.lua" <<'LUA'
local urls = {}
for line in io.lines(os.getenv("URLS")) do urls[#urls + 1] = os.getenv("PREFIX") .. line end
local counter = 0
function setup(thread) thread:set("offset", counter * 997); counter = counter + 1 end
local i = 0
function request() i = i + 1; return wrk.format("GET", urls[(offset + i) % #urls + 1]) end
LUA
cat >"$work/once.lua" <<'LUA'
local ffi = require("ffi")
ffi.cdef[[ typedef struct { long tv_sec; long tv_nsec; } timespec; int clock_gettime(int, timespec *); ]]
local function now() local t = ffi.new("timespec"); ffi.C.clock_gettime(1, t); return tonumber(t.tv_sec) + tonumber(t.tv_nsec) * 1e-9 end
local urls = {}
for line in io.lines(os.getenv("URLS")) do urls[#urls + 1] = os.getenv("PREFIX") .. line end
local counter = 0
function setup(thread) thread:set("id", counter); counter = counter + 1 end
local share, first, sent, got, started
function init(args)
  local threads = tonumber(os.getenv("THREADS"))
  share = math.ceil(#urls / threads); first = id * share
  share = math.min(share, #urls - first); sent = 0; got = 0; started = now()
end
function request()
  local k = first + sent
  sent = sent + 1
  if sent > share then k = first end
  return wrk.format("GET", urls[k + 1])
end
-- The thread's start and end, for the pass's time: wrk itself runs for its whole -d.
function response(status, headers, body)
  got = got + 1
  if got == share then
    local f = io.open(os.getenv("TIMES"), "a"); f:write(started, " ", now(), "\n"); f:close()
    wrk.thread:stop()
  end
end
LUA

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done; echo "no answer from $1" >&2; exit 1; }
# wrk's figures: requests a second, p50, p99 (ms), the seconds it ran, non-2xx answers.
figures() {
  awk '/Requests\/sec/ { rps = $2 } / 50%/ { p50 = $2 } / 99%/ { p99 = $2 }
       /requests in/ { t = $4 } /Non-2xx/ { bad = $NF }
       function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
       END { printf "%.0f %.1f %.1f %s %d\n", rps, ms(p50), ms(p99), t, bad }' "$1"
}
peak_kib() { local sum=0; for pid in "$@"; do sum=$((sum + $(awk '/VmHWM/ { print $2 }' "/proc/$pid/status"))); done; echo $sum; }

start_pavocals() {
  port=$(free_port)
  "$pavocals" serve "$a" --port "$port" ${IIIF_DECODES:+--decodes $IIIF_DECODES} >"$work/serve.log" 2>&1 &
  server_pids=($!)
  pids+=($!)
  base=http://127.0.0.1:$port
  wait_for "$base/esize.cal/info.json"
}
start_iipimage() {
  server_pids=()
  local servers=""
  # Unix sockets: a TCP connection to FastCGI a request, without keep-alive (iipsrv takes one
  # connection at a time), would run out of ports within seconds.
  for i in $(seq 0 $((processes - 1))); do
    local socket=$work/iip$i.sock
    rm -f "$socket"
    FILESYSTEM_PREFIX=$work/pyramid/ VERBOSITY=0 LOGFILE=/dev/null "$iipsrv" --bind "$socket" \
      --backlog 1024 >/dev/null 2>&1 &
    server_pids+=($!)
    pids+=($!)
    servers="$servers server unix:$socket max_fails=0;"
    for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
  done
  port=$(free_port)
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
  cat >"$work/nginx.conf" <<CONF
$user
daemon off; worker_processes 4; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/t-body; proxy_temp_path $work/t-proxy; fastcgi_temp_path $work/t-fcgi;
  uwsgi_temp_path $work/t-uwsgi; scgi_temp_path $work/t-scgi;
  upstream iip { $servers }
  server {
    listen 127.0.0.1:$port;
    location /fcgi-bin/iipsrv.fcgi { include /etc/nginx/fastcgi_params; fastcgi_pass iip; }
  }
}
CONF
  "$nginx" -p "$work" -c "$work/nginx.conf" &
  pids+=($!)
  base=http://127.0.0.1:$port
  sleep 0.3
  wait_for "$base/fcgi-bin/iipsrv.fcgi?IIIF=esize.tif/info.json"
}
stop_servers() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null && rm -f "$work/nginx.pid"
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  sleep 0.3
}

# Runs the cold pass and the warm run against the servers just started; one row of the table.
measure() { # NAME PREFIX
  local name=$1 prefix=$2
  rm -f "$work/times.txt"
  URLS=$work/urls.txt PREFIX=$prefix THREADS=4 TIMES=$work/times.txt wrk -t4 -c64 -d10s --latency \
    -s "$work/once.lua" "$base" >"$work/cold.txt" 2>&1
  URLS=$work/urls.txt PREFIX=$prefix wrk -t4 -c64 -d"${seconds}s" --latency -s "$work/cycle.lua" "$base" \
    >"$work/warm.txt" 2>&1
  read -r _ cp50 cp99 _ cbad <<<"$(figures "$work/cold.txt")"
  local ctime
  ctime=$(awk 'NR == 1 || $1 < s { s = $1 } NR == 1 || $2 > e { e = $2 } END { if (NR < 4) print "over 10"; else printf "%.2f", e - s }' "$work/times.txt" 2>/dev/null || echo "?")
  read -r wrps wp50 wp99 _ wbad <<<"$(figures "$work/warm.txt")"
  local mib=$(( $(peak_kib "${server_pids[@]}") / 1024 ))
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$wrps" "$wp50" "$wp99" \
    "$ctime" "$cp50" "$cp99" "$mib" "$((cbad + wbad))"
}

echo "== $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC'); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| server, file | warm tiles/s | warm p50 ms | warm p99 ms | cold pass s | cold p50 ms | cold p99 ms | peak RSS MiB | non-2xx |"
echo "|---|---|---|---|---|---|---|---|---|"
if [ "${IIIF_ONLY:-}" != pavocals ]; then
  start_iipimage
  measure "IIPImage ($processes FastCGI), pyramid TIFF" "/fcgi-bin/iipsrv.fcgi?IIIF=esize.tif/"
  stop_servers
fi
for file in esize.cal esize-type2.cal esize.tg4; do
  start_pavocals
  measure "pavocals serve, $file" "/$file/"
  stop_servers
done

# The first tile of a never-seen file: the bottom right tile at full size, from a fresh server.
echo
echo "| first tile, fresh server | ms (median of 5) |"
echo "|---|---|"
tile=17408,13312,192,288/192,/0/default.jpg
for file in esize.cal esize-type2.cal esize.tg4; do
  times=()
  for _ in 1 2 3 4 5; do
    start_pavocals
    times+=("$(curl -s -o /dev/null -w '%{time_total}' "$base/$file/$tile")")
    stop_servers
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  printf '| %s | %.1f |\n' "$file" "$(echo "$median * 1000" | bc -l)"
done
read -r vs vk <"$work/vips.time"
echo
echo "The pyramid: $(du -h "$work/pyramid/esize.tif" | cut -f1) (vips tiffsave: ${vs} s, $((vk / 1024)) MiB);" \
  "the G4 TIFF $(du -h "$work/esize-g4.tif" | cut -f1), Type 1 $(du -h "$a/esize.cal" | cut -f1)," \
  "Type 2 $(du -h "$a/esize-type2.cal" | cut -f1), tiled G4 $(du -h "$a/esize.tg4" | cut -f1)."
