#!/usr/bin/env bash
# Regenerates the documentation pictures from the demo plant: docs/estacao.png (the station
# after the operator picked a line and refreshed the grid), docs/erro.png (the error dialog) and
# docs/tabela-erros.png (first page of the error-table PDF). Uses a private database cluster
# and an offscreen 1366x768 screen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
B=build/dev
tmp=$(mktemp -d)
trap 'tests/pg-cluster stop "$tmp/pg"; rm -rf "$tmp"' EXIT
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$B" -j2 --target capturas-estacao >"$tmp/build.log" || { cat "$tmp/build.log" >&2; exit 1; }
tests/pg-cluster start "$tmp/pg" db
cat > "$tmp/tela.json" <<'JSON'
{ "screens": [ { "name": "estacao", "x": 0, "y": 0, "width": 1366, "height": 768,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }
JSON
mkdir -p "$tmp/xdg" && chmod 700 "$tmp/xdg"
ClientName=ESTACAO01 XDG_RUNTIME_DIR="$tmp/xdg" QT_QPA_PLATFORM="offscreen:configfile=$tmp/tela.json" \
    "$B/bin/capturas-estacao" "$(cat "$tmp/pg/host")" erp_demo docs/estacao.png "$tmp/tabela-erros.pdf"
pdftoppm -png -r 100 -f 1 -l 1 -singlefile "$tmp/tabela-erros.pdf" docs/tabela-erros
echo "docs/estacao.png docs/erro.png docs/tabela-erros.png"
