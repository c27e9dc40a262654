// The station's live counters (boxes accepted and rejected, top error codes, net kg, boxes per
// minute) read with their one statement, against the benchmarks' databases with 1 000 and with
// 1 000 000 earlier rows in lote_entrada and producao_automatica. Each database gets the same
// shift of its own (BENCH_CONTADORES_CAIXAS log rows on line 10, one in ten rejected, on a day
// the history does not touch), so any difference between the two sizes is the history's cost.
// The shift's rows carry the columns the station fills, as the history's do: smaller rows would
// each land in the free space VACUUM leaves at the end of a history page, one row per page.
// Printed per size: median and p99 of one reading, rows read from shared buffers, and the
// plan's access to producao_automatica and to lote_entrada.

#include "BancoDados.h"
#include "BaseBench.h"
#include "ContadoresLinha.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

void turnoConhecido(QSqlDatabase &db, int caixas)
{
    const QString inicio = QString::number(INICIO_SEQUENCIAS);
    sql(db, QStringLiteral(
                "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao,"
                " sequencial_produto, peso, tipo_movimento, especie_movimento, quantidade,"
                " tipo_embalagem, tara_total, producao, codigo_almoxarifado, id_tabela_pcp,"
                " id_item_tabela_pcp, id_linha_producao, id_pre_etiqueta, data_etiqueta)"
                " SELECT %1 + i, lpad(i::text, 8, '0'), CURRENT_DATE + 1, 101, 10 + (i % 20), 1,"
                " 'PRD', 6, '1', 0.8, 1, 20, 100001, 200001, 10, 30000000 + i,"
                " CURRENT_DATE + 1 + i * interval '20 seconds'"
                " FROM generate_series(1, %2) i WHERE i % 10 <> 0")
                .arg(inicio)
                .arg(caixas));
    sql(db, QStringLiteral(
                "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica,"
                " id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao, data_criacao,"
                " usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp)"
                " SELECT %1 + i, 10, 30000000 + i, CASE WHEN i % 10 <> 0 THEN %1 + i END,"
                " CURRENT_DATE + 1, CURRENT_DATE + 1 + i * interval '20 seconds', 'postgres',"
                " '000001001' || lpad((30000000 + i)::text, 10, '0') || '11%06%15230g',"
                " CASE WHEN i % 10 = 0 THEN 'ERROR_000' || (5 + i % 3) || ': rejeitada'"
                " ELSE 'Gerado Lote Entrada' END, 100001"
                " FROM generate_series(1, %2) i")
                .arg(inicio)
                .arg(caixas));
    sql(db, QStringLiteral("VACUUM ANALYZE kalda_pcp.lote_entrada"));
    sql(db, QStringLiteral("VACUUM ANALYZE kalda_pcp.producao_automatica"));
}

// The plan's access to the log and box tables and the shared-buffer pages of one reading.
void plano(QSqlDatabase &db, const QDate &dia)
{
    QString texto = SqlContadores::Q_ContadoresLinha;
    texto.replace(QStringLiteral("CAST(:dia AS date)"),
                  QStringLiteral("DATE '%1'").arg(dia.toString(Qt::ISODate)));
    texto.replace(QStringLiteral(":id_linha_producao"), QStringLiteral("10"));
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("EXPLAIN (ANALYZE, BUFFERS) ") + texto))
        return;
    int paginas = 0;
    QString acesso;
    QString caixas;
    while (q.next()) {
        const QString l = q.value(0).toString();
        if (acesso.isEmpty() && l.contains(QLatin1String("producao_automatica")))
            acesso = l.trimmed();
        if (caixas.isEmpty() && l.contains(QLatin1String(" on lote_entrada")) &&
            !l.contains(QLatin1String("never executed")))
            caixas = l.trimmed();
        const int i = l.indexOf(QLatin1String("Buffers: shared hit="));
        if (i >= 0 && paginas == 0)
            paginas = l.mid(i + 20).section(QLatin1Char(' '), 0, 0).toInt();
    }
    std::printf("  plano: %s\n         %s\n  páginas lidas (shared hit) numa leitura: %d\n",
                qPrintable(acesso), qPrintable(caixas), paginas);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("KALDA_CONFIG", "/nonexistent/ProducaoAutomatizada.ini");
    const int caixas = qEnvironmentVariableIntValue("BENCH_CONTADORES_CAIXAS") > 0
                           ? qEnvironmentVariableIntValue("BENCH_CONTADORES_CAIXAS")
                           : 1500;
    const int leituras = 300;
    Servidor s;
    if (!s.preparar())
        return 1;
    std::printf("Contadores da linha: %d registros no turno medido, %d leituras por base\n", caixas,
                leituras);
    for (int i = 0; i < 2; ++i) {
        const QString banco = nomeBase(i);
        usarBase(banco);
        Administracao admin(banco);
        limparExecucao(admin.db);
        turnoConhecido(admin.db, caixas);
        const QDate dia = QDate::currentDate().addDays(1);
        std::vector<double> ms;
        {
            ConexaoThread conexao;                         // the screen's "Data_Base"
            ContagemLinha c = LerContadoresLinha(10, dia); // warm-up
            for (int n = 0; n < leituras; ++n) {
                QElapsedTimer t;
                t.start();
                c = LerContadoresLinha(10, dia);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            std::printf("existentes %7lld: mediana %.3f ms, p99 %.3f ms (aceitas %d, rejeitadas "
                        "%d, %.3f kg)\n",
                        static_cast<long long>(TAMANHOS[i]), percentil(ms, 0.5), percentil(ms, 0.99),
                        c.aceitas, c.rejeitadas, c.pesoLiquido);
        }
        plano(admin.db, dia);
        limparExecucao(admin.db);
    }
    return 0;
}
