#!/bin/bash
# Counts the SQL statements of one one-line cash sale (POST /pos/v1/orders with one item, paid in
# cash) on a fresh database, through bench/sql_trace.cpp. Needs a build without sanitizers.
#   bench/sale_statements.sh BUILD_DIR/tillhop BUILD_DIR/bench/libsql_trace.so
set -euo pipefail
bin=$1
trace_lib=$2
dir=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
SQL_TRACE_FILE=$dir/sql.txt LD_PRELOAD=$trace_lib "$bin" -addr 127.0.0.1:$port -db "$dir/pos.db" \
  -admin-pin 1234 -no-backup 2>"$dir/err.txt" &
pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/pos/v1/health" >/dev/null && break
  sleep 0.1
done
base="http://127.0.0.1:$port/pos/v1"
token=$(curl -sf -X POST "$base/auth/login" -H 'Content-Type: application/json' \
  -d '{"username":"admin","pin":"1234"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
sale() {
  curl -s -o /dev/null -w '%{http_code}' -X POST "$base/orders" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d '{"items":[{"productId":"1","qty":1}]}'
}
# A first sale warms what is read once per process; the second one is counted.
[ "$(sale)" = 201 ] || { echo "first sale failed" >&2; exit 1; }
sleep 1
before=$(wc -l < "$dir/sql.txt")
[ "$(sale)" = 201 ] || { echo "sale failed" >&2; exit 1; }
sleep 1
tail -n +$((before + 1)) "$dir/sql.txt" > "$dir/sale.txt"
# The request's thread is the one that checked the session first.
request_thread=$(grep -m1 't_pos_session' "$dir/sale.txt" | cut -f1)
echo "statements in the request: $(awk -F'\t' -v t="$request_thread" '$1 == t' "$dir/sale.txt" | wc -l)"
echo "statements on other threads (print worker): $(awk -F'\t' -v t="$request_thread" '$1 != t' "$dir/sale.txt" | wc -l)"
awk -F'\t' -v t="$request_thread" '{ print ($1 == t ? "  req " : "  bg  ") $2 }' "$dir/sale.txt"
