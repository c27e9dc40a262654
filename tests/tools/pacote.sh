#!/usr/bin/env bash
# The Debian package checked as a plant's IT would: lintian finds no error, the dependencies
# come from the linked libraries, and the unpacked files alone (dpkg -x into a temporary root)
# run a short day of the PLC line: their schema and demo plant in a private PostgreSQL, their
# line-sim as the end of the line, their kalda-host (through its /usr/bin link) headless.
#   pacote.sh --cpack BUILD_DIR   packages BUILD_DIR's built targets first (the test build)
#   pacote.sh --deb FILE.deb      checks a package made by scripts/package
set -euo pipefail
case "${1:-}" in
--cpack) [ $# -eq 2 ] || exit 2 ;;
--deb) [ $# -eq 2 ] || exit 2 ;;
*) echo "uso: pacote.sh --cpack BUILD_DIR | --deb FILE.deb" >&2; exit 2 ;;
esac
pkg=producao-automatizada
tmp=$(mktemp -d /tmp/kpacote.XXXXXX)
chmod 755 "$tmp"
simpid=
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null || true
    [ -d "$tmp/pg/data" ] && as_pg "$bin/pg_ctl" -D "$tmp/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
falha() { echo "pacote: $*" >&2; exit 1; }

if [ "$1" = --cpack ]; then
    cpack --config "$2/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; falha "cpack falhou"; }
    deb=$(ls "$tmp"/cpack/${pkg}_*.deb)
else
    deb=$(realpath "$2")
fi
echo "pacote: $deb"

# --- the package's metadata ---
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
depends=$(dpkg-deb -f "$deb" Depends)
nomes=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
# from the linked libraries (dpkg-shlibdeps), and the plug-ins named by hand
for d in libqt6core6 libqt6widgets6 libqt6sql6 libpq5 libmodbus5 libcups2 libc6 libqt6sql6-psql libqt6sql6-sqlite; do
    grep -qx -- "$d" <<<"$nomes" || falha "Depends sem $d: $depends"
done
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles)
grep -qx "/etc/$pkg/ProducaoAutomatizada.ini" <<<"$conffiles" ||
    falha "o arquivo de configurações não é conffile"
if command -v lintian >/dev/null; then
    # Errors fail; warnings are printed for the record.
    lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | tee "$tmp/lintian.txt" || falha "lintian encontrou erros"
else
    falha "lintian não instalado (scripts/install-deps)"
fi

# --- the files, unpacked ---
root="$tmp/raiz"
dpkg -x "$deb" "$root"
for f in usr/lib/$pkg/kalda-host usr/lib/$pkg/line-sim usr/lib/$pkg/libProducaoAutomatizada.so \
         usr/lib/$pkg/libWTClient.so usr/share/$pkg/db/apply usr/share/doc/$pkg/README.md \
         usr/share/doc/$pkg/CONFIGURACOES.md usr/share/doc/$pkg/copyright usr/share/doc/$pkg/changelog.gz \
         usr/share/applications/$pkg.desktop etc/$pkg/ProducaoAutomatizada.ini; do
    [ -e "$root/$f" ] || falha "falta /$f no pacote"
done
[ "$(readlink "$root/usr/bin/kalda-host")" = "../lib/$pkg/kalda-host" ] || falha "/usr/bin/kalda-host não é o link"
# The installed reference is the one the installed host prints.
"$root/usr/bin/kalda-host" --configuracoes | cmp - "$root/usr/share/doc/$pkg/CONFIGURACOES.md" ||
    falha "CONFIGURACOES.md do pacote difere de kalda-host --configuracoes"

# --- a private database from the package's schema and demo plant ---
mkdir -m 755 "$tmp/pg"
[ "$(id -u)" -eq 0 ] && chown postgres: "$tmp/pg"
as_pg "$bin/initdb" -D "$tmp/pg/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N >/dev/null
as_pg "$bin/pg_ctl" -D "$tmp/pg/data" -l "$tmp/pg/log" -w \
    -o "-c listen_addresses='' -k $tmp/pg -c fsync=off -c synchronous_commit=off" start >/dev/null
export PGHOST="$tmp/pg" PGUSER=postgres
db=kalda_pacote
psql -X -q -d postgres -c "CREATE DATABASE $db"
"$root/usr/share/$pkg/db/apply" --demo -d "$db"
q() { psql -X -q -At -d "$db" -c "$1"; }
q "CREATE TABLE public.antes AS SELECT id_producao_automatica FROM kalda_pcp.producao_automatica"

# --- the package's line-sim: the PLC line's day, and the label printer ---
mkdir "$tmp/etiquetas"
q "SELECT leitura FROM kalda_pcp.v_demo_leitura_caixa WHERE id_linha_producao = 10 ORDER BY sequencia" >"$tmp/leituras.txt"
caixas=$(wc -l <"$tmp/leituras.txt")
"$root/usr/bin/line-sim" --plc-porta 0 --impressora-porta 0 --pasta-etiquetas "$tmp/etiquetas" \
    --leituras "$tmp/leituras.txt" --intervalo 200 >"$tmp/sim.log" 2>&1 &
simpid=$!
plc='' impressora=''
for _ in $(seq 100); do
    plc=$(sed -n 's/.*PLC Modbus TCP em \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$tmp/sim.log")
    impressora=$(sed -n 's/.*Impressora TCP raw em \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$tmp/sim.log")
    [ -n "$plc" ] && [ -n "$impressora" ] && break
    kill -0 "$simpid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$plc" ] && [ -n "$impressora" ] || { cat "$tmp/sim.log" >&2; falha "line-sim não iniciou"; }
q "UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '$plc', porta_impressora_1 = '$impressora'
    WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"
linha=$(q "SELECT descricao FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10")

# --- the package's kalda-host, as on a workstation: its settings file, the user's data folder ---
# Settings the test run gave this process are not the workstation's.
for v in $(env | sed -n 's/^\(KALDA_[A-Z0-9_]*\)=.*/\1/p'); do unset "$v"; done
export KALDA_CONFIG="$root/etc/$pkg/ProducaoAutomatizada.ini"
export XDG_DATA_HOME="$tmp/dados" XDG_RUNTIME_DIR="$tmp/xdg" ClientName=ESTACAO01 QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
rc=0
timeout 300 "$root/usr/bin/kalda-host" --db "dbname=$db" --operar "$linha" --ocioso 8 --maximo 240 \
    >"$tmp/host.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { tail -n 40 "$tmp/host.log" >&2; falha "kalda-host terminou com $rc"; }

# --- what the day left: every box presented has its row; accepted boxes have their labels ---
novas="id_producao_automatica NOT IN (SELECT id_producao_automatica FROM public.antes)"
linhas=$(q "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE $novas AND string_plc IS NOT NULL")
aceitas=$(q "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE $novas AND mensagem_erro = 'Gerado Lote Entrada'")
rotuladas=0 conferidas=0
for f in "$tmp"/etiquetas/*; do
    [ -f "$f" ] && grep -q "PESO LÍQUIDO" "$f" || continue
    rotuladas=$((rotuladas + 1))
    liquido=$(grep -o '\^FD[0-9]*,[0-9]\{3\} kg\^FS' "$f" | head -n 1 | tr -dc '0-9')
    gs1=$(grep -o '(3103)[0-9]\{6\}' "$f" | head -n 1 | cut -c7-)
    [ -n "$liquido" ] && [ -n "$gs1" ] && [ $((10#$liquido)) -eq $((10#$gs1)) ] && conferidas=$((conferidas + 1))
done
echo "pacote: $caixas caixas apresentadas, $linhas linhas no log, $aceitas aceitas, $rotuladas etiquetas de caixa ($conferidas com o GS1-128 igual ao peso impresso)"
[ "$linhas" -eq "$caixas" ] || falha "caixas apresentadas sem linha no log"
[ "$aceitas" -gt 0 ] || falha "nenhuma caixa aceita"
[ "$rotuladas" -eq "$aceitas" ] || falha "caixa aceita sem etiqueta"
[ "$conferidas" -eq "$rotuladas" ] || falha "etiqueta com GS1-128 diferente do peso impresso"

# --- the station's log, in the user's data folder by default ---
log="$XDG_DATA_HOME/kalda-estacao/log/estacao.log"
[ -f "$log" ] || falha "sem $log"
carimbo='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2}) '
carimbadas=$(grep -E "$carimbo" "$log")
for m in "Módulo da estação carregado" "Arquivo de configurações: $KALDA_CONFIG" "Configuração Diario/Pasta: padrão" \
         "Automação iniciada" "Automação encerrada" "Módulo da estação encerrado"; do
    grep -qF "$m" <<<"$carimbadas" || { cat "$log" >&2; falha "o registro não tem \"$m\""; }
done
echo "pacote: $log, sem as configurações:"
grep -v ' Configuração ' "$log" | head -n 20
# One journal per line, database and workstation: diario-linha-10-<hash>.sqlite.
compgen -G "$XDG_DATA_HOME/kalda-estacao/diario-linha-10-*.sqlite" >/dev/null || falha "o diário de caixas não está na pasta de dados"
echo "pacote: ok"
