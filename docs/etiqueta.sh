#!/usr/bin/env bash
# Renders docs/etiqueta.png from the first box label the demo's printer received
# (.run/etiquetas, left by scripts/demo). A documentation tool only: the renderer is the npm
# package zpl-renderer-js, installed under build/docs-node; the station does not use it.
#   docs/etiqueta.sh [PASTA_DE_ETIQUETAS]
set -euo pipefail
cd "$(dirname "$0")/.."
pasta=${1:-.run/etiquetas}
etiqueta=$(grep -l "PESO LÍQUIDO" "$pasta"/* 2>/dev/null | sort | head -n 1 || true)
[ -n "$etiqueta" ] || { echo "etiqueta.sh: nenhuma etiqueta de caixa em $pasta (rode scripts/demo --headless)" >&2; exit 1; }
dir=build/docs-node
if [ ! -d "$dir/node_modules/zpl-renderer-js" ]; then
    mkdir -p "$dir"
    npm install --silent --no-audit --no-fund --prefix "$dir" zpl-renderer-js@3.4.0
fi
# The labels are 4 x 4 in; the resolution follows the label's print width (^PW).
largura=$(sed -n 's/^\^PW\([0-9]*\).*/\1/p' "$etiqueta" | head -n 1)
dpmm=8
[ "${largura:-812}" -ge 1100 ] && dpmm=12
[ "${largura:-812}" -ge 2000 ] && dpmm=24
ZPL_RENDERER_DIR="$(pwd)/$dir/node_modules" node docs/renderizar-zpl.mjs "$etiqueta" docs/etiqueta.png "$dpmm"
echo "docs/etiqueta.png (de $etiqueta)"
