#!/usr/bin/env bash
# Makes README's pictures of a demo run from what `scripts/demo --headless` left in .run/:
# docs/estacao-contadores.png (the screen with the line's counters), docs/relatorio-turno.png
# (first page of the shift report) and docs/etiqueta.png (the first box label the demo's
# printer received, drawn from its ZPL by the independent renderer the label checks use,
# tests/labels/zpl: npm packages installed under build/zpl-ferramentas, not a part of the
# station).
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
ferramentas="$(pwd)/build/zpl-ferramentas"
tests/labels/zpl/instalar "$ferramentas"
# The labels are 4 x 4 in, drawn at the resolution of their print width (^PW).
ZPL_FERRAMENTAS="$ferramentas" node tests/labels/zpl/ler-etiqueta.mjs --png docs/etiqueta.png "$etiqueta" >/dev/null
echo "docs/estacao-contadores.png docs/relatorio-turno.png docs/etiqueta.png (etiqueta: $etiqueta)"
