#!/usr/bin/env bash
# Makes README's pictures of a demo run from what `scripts/demo --headless` left in .run/:
# docs/estacao-contadores.png (the screen with the line's counters), docs/relatorio-turno.png
# (first page of the shift report) and docs/etiqueta.png (the first box label the demo's
# printer received, rendered from its ZPL). The ZPL renderer is the npm package
# zpl-renderer-js, installed under build/docs-node: a documentation tool, not a part of the
# station.
set -euo pipefail
cd "$(dirname "$0")/.."
run=.run
for f in "$run/estacao.png" "$run/relatorio-turno.pdf"; do
    [ -s "$f" ] || { echo "demo-imagens.sh: falta $f (rode scripts/demo --headless)" >&2; exit 1; }
done
cp "$run/estacao.png" docs/estacao-contadores.png
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$run/relatorio-turno.pdf" docs/relatorio-turno

etiqueta=$(grep -l "PESO LÍQUIDO" "$run"/etiquetas/* 2>/dev/null | sort | head -n 1 || true)
[ -n "$etiqueta" ] || { echo "demo-imagens.sh: nenhuma etiqueta de caixa em $run/etiquetas" >&2; exit 1; }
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
ZPL_RENDERER_DIR="$(pwd)/$dir/node_modules" node docs/renderizar-zpl.mjs "$etiqueta" docs/etiqueta.png "$dpmm" >/dev/null
echo "docs/estacao-contadores.png docs/relatorio-turno.png docs/etiqueta.png (etiqueta: $etiqueta)"
