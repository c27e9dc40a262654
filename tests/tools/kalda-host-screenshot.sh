#!/usr/bin/env bash
# kalda-host opens a copy of the demo plant, loads the module, shows the station offscreen
# and saves its picture.
set -euo pipefail
host_bin=$1; state=$2
export PGHOST=$(cat "$state/host") PGUSER=postgres
db=t_host_$$
psql -X -q -d postgres -c "CREATE DATABASE $db TEMPLATE erp_demo STRATEGY FILE_COPY"
trap 'psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"; rm -rf "$out"' EXIT
out=$(mktemp -d)
"$host_bin" --db "dbname=$db" --screenshot "$out/estacao.png"
test -s "$out/estacao.png"
# PNG signature
head -c 8 "$out/estacao.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'
# the host's parameter rows were consumed by the module
test "$(psql -X -At -d "$db" -c 'SELECT count(*) FROM kalda.kalda_session_dados')" = 0
echo "kalda-host screenshot ok"
