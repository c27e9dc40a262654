#!/usr/bin/env bash
# The ERP is closed while the station still runs its line, after the label printer went away:
# kalda-host must leave cleanly (exit code 0, no crash), and every box recorded without its
# label must show as ERROR_9992 in the log.
set -euo pipefail
host_bin=$1; sim_bin=$2; state=$3
export PGHOST=$(cat "$state/host") PGUSER=postgres
db=t_sai_$$
out=$(mktemp -d)
simpid=
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null || true
    psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" || true
    rm -rf "$out"
}
trap cleanup EXIT
psql -X -q -d postgres -c "CREATE DATABASE $db TEMPLATE erp_demo STRATEGY FILE_COPY"
q() { psql -X -q -At -d "$db" -c "$1"; }

# The demo's boxes of the PLC line, over and over; no printer anywhere.
q "SELECT leitura FROM kalda_pcp.v_demo_leitura_caixa WHERE id_linha_producao = 10 ORDER BY sequencia" >"$out/leituras.txt"
"$sim_bin" --plc-porta 0 --sem-impressora --leituras "$out/leituras.txt" --repetir --intervalo 100 >"$out/sim.log" 2>&1 &
simpid=$!
plc=
for _ in $(seq 100); do
    plc=$(sed -n 's/.*PLC Modbus TCP em \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$out/sim.log")
    [ -n "$plc" ] && break
    sleep 0.1
done
[ -n "$plc" ] || { cat "$out/sim.log" >&2; echo "line-sim did not start" >&2; exit 1; }
# Port 1 on the loopback refuses every connection: the printer is gone.
q "UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '$plc', porta_impressora_1 = '127.0.0.1:1'
    WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"
lotes_antes=$(q "SELECT COALESCE(max(id_lote_entrada), 0) FROM kalda_pcp.lote_entrada")
linha=$(q "SELECT descricao FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10")

export ClientName=ESTACAO01 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$out/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
rc=0
# A host that does not leave is a failure too (exit code 124).
timeout 120 "$host_bin" --db "dbname=$db" --operar "$linha" --sair-operando 8 --maximo 60 >"$out/host.log" 2>&1 || rc=$?
cat "$out/host.log"
if [ "$rc" -ne 0 ]; then
    echo "kalda-host ended with $rc" >&2
    exit 1
fi
grep -q "host encerrado com a linha em operação" "$out/host.log"
# The operator saw (and heard) the label messages.
grep -q "operador: mensagem" "$out/host.log"

boxes=$(q "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > $lotes_antes")
unlabelled=$(q "SELECT count(*) FROM kalda_pcp.lote_entrada le WHERE le.id_lote_entrada > $lotes_antes
                 AND NOT EXISTS (SELECT 1 FROM kalda_pcp.producao_automatica pa
                                  WHERE pa.id_lote_entrada = le.id_lote_entrada AND pa.mensagem_erro LIKE 'ERROR_9992%')")
echo "boxes recorded: $boxes, without an ERROR_9992 row: $unlabelled"
test "$boxes" -gt 0
test "$unlabelled" -eq 0
# Nothing of the session's work rows is left behind.
test "$(q 'SELECT count(*) FROM kalda.kalda_session_dados')" = 0
echo "kalda-host exit while operating ok"
