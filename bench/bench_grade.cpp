// The station grid over a long day: the real station form (offscreen) on a private PostgreSQL
// with the demo plant, one box after another written to the day's log (its lote_entrada row and
// its success row, as the cycle writes them), and the grid refreshed after each box the way the
// worker asks for it. It prints:
//  - time per refresh after a box (the worker's refresh: new and recent rows merged), median and
//    p99, for the first boxes of the day and around 5 000 and 10 000 rows of the day;
//  - the same for reading the whole day again (the refresh button) at those sizes;
//  - resident memory of the process before and after the day's boxes, and what the day's rows
//    cost when kept as the query's records (twice: the data set and the grid's model) instead.
//
// BENCH_GRADE_CAIXAS sets the boxes of the day (default 10 000).

#include "BancoDados.h"
#include "BaseBench.h"
#include "ConjuntoDados.h"
#include "GradeProducao.h"
#include "U_ProducaoAutomatizada.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QSqlRecord>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

using Relogio_t = std::chrono::steady_clock;

double residenteMB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &linha : f.readAll().split('\n')) {
        if (linha.startsWith("VmRSS:"))
            return linha.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double ms(Relogio_t::time_point a, Relogio_t::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One box of the day on line 10: its lot and its success row, as the cycle writes them.
void gravarCaixa(QSqlDatabase &db, qint64 n)
{
    const QString id = QString::number(INICIO_SEQUENCIAS + n);
    const QString serial = QString::number(SERIAL_INICIAL + 2 * (n % (PRE_ETIQUETAS / 2)));
    sql(db,
        QStringLiteral(
            "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, "
            "sequencial_produto, peso, quantidade, tara_total, id_tabela_pcp, id_linha_producao, "
            "id_pre_etiqueta, data_etiqueta) VALUES (%1, lpad('%1', 10, '0'), CURRENT_DATE, 101, "
            "14.43, 6, "
            "0.8, 1001, 10, %2, LOCALTIMESTAMP(0))")
            .arg(id, serial));
    sql(db,
        QStringLiteral(
            "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, "
            "id_pre_etiqueta, id_lote_entrada, data_producao, data_criacao, mensagem_erro, "
            "id_tabela_pcp, "
            "origem_automatica) VALUES (%1, 10, %2, %1, CURRENT_DATE, LOCALTIMESTAMP(0), "
            "'Gerado Lote Entrada', 1001, 1)")
            .arg(id, serial));
}

void imprimirTempos(const char *rotulo, std::vector<double> v)
{
    if (v.empty())
        return;
    std::printf("  %-44s median %7.2f ms   p99 %7.2f ms   (%zu refreshes)\n", rotulo,
                percentil(v, 0.5), percentil(v, 0.99), v.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ClientName", "ESTACAO01");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const int caixas = qEnvironmentVariableIntValue("BENCH_GRADE_CAIXAS") > 0
                           ? qEnvironmentVariableIntValue("BENCH_GRADE_CAIXAS")
                           : 10000;

    Servidor s;
    if (!s.prepararSoPlanta())
        return 1;
    usarBase(QStringLiteral("bench"));
    Administracao admin(QStringLiteral("bench"));
    sql(admin.db, QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));

    // The host's session, as the module has it after DBSync.
    QSqlDatabase host = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("host"));
    host.setHostName(s.pasta());
    host.setDatabaseName(QStringLiteral("bench"));
    host.setUserName(QStringLiteral("postgres"));
    if (!host.open()) {
        std::fprintf(stderr, "bench: no host session\n");
        return 1;
    }
    ConfigurarSessao(host, 1);
    AnexarConexaoPrincipal(host);

    double memoriaAntesDoForm = residenteMB();
    int resultado = 0;
    {
        TF_ProducaoAutomatizada form;
        form.show();
        QApplication::processEvents();
        const int i =
            form.DBLookupComboBox1->findText(QStringLiteral("Encaixotamento Cortes Nobres"));
        if (i < 0) {
            std::fprintf(stderr, "bench: line 10 not in the list\n");
            return 1;
        }
        form.DBLookupComboBox1->setCurrentIndex(i);
        emit form.DBLookupComboBox1->activated(i);
        form.btnatualizarClick();

        std::printf(
            "Station grid, line 10, %d boxes written one after another (refresh after each)\n",
            caixas);
        const QList<int> marcos{1000, caixas / 2, caixas};
        std::vector<std::vector<double>> porMarco(marcos.size());
        const double memoriaInicio = residenteMB();
        double memoriaMil = 0;
        for (int n = 1; n <= caixas; ++n) {
            gravarCaixa(admin.db, n);
            const auto t0 = Relogio_t::now();
            form.AtualizarGradeRecentes();
            const auto t1 = Relogio_t::now();
            for (int m = 0; m < marcos.size(); ++m) {
                if (n > marcos.at(m) - 200 && n <= marcos.at(m))
                    porMarco[m].push_back(ms(t0, t1));
            }
            if (n == 1000)
                memoriaMil = residenteMB();
        }
        const double memoriaFim = residenteMB();
        if (form.ModeloMainTable->rowCount() != caixas) {
            std::fprintf(stderr, "bench: the grid shows %d rows, expected %d\n",
                         form.ModeloMainTable->rowCount(), caixas);
            resultado = 1;
        }
        std::printf("Time per refresh after a box (the worker's refresh):\n");
        for (int m = 0; m < marcos.size(); ++m)
            imprimirTempos(
                qPrintable(
                    QStringLiteral("last 200 boxes up to %1 rows of the day:").arg(marcos.at(m))),
                porMarco[m]);
        std::printf("Resident memory: %.1f MB before the form, %.1f MB with the form open and the "
                    "day empty, "
                    "%.1f MB after 1 000 boxes, %.1f MB after %d boxes\n",
                    memoriaAntesDoForm, memoriaInicio, memoriaMil, memoriaFim, caixas);
        std::printf("  growth over the day: %.2f MB (%.2f MB per 10 000 boxes)\n",
                    memoriaFim - memoriaInicio, (memoriaFim - memoriaInicio) * 10000.0 / caixas);

        // Where the memory of the old refresh went: the day's rows as query records, held twice
        // (the data set and the grid's model), for every box.
        {
            const double antes = residenteMB();
            form.MainTable->ParamByName(QStringLiteral("data_criacao"), form.cxDateEdit1->date());
            form.MainTable->ParamByName(QStringLiteral("id_linha_producao"), 10.0);
            form.MainTable->Open();
            QList<QSqlRecord> copia = form.MainTable->Registros();
            for (QSqlRecord &r : copia)
                r.setValue(0, r.value(0)); // each model row was a copy of its own
            std::printf("  the same %d rows as query records, twice (data set + model): +%.2f MB\n",
                        int(copia.size()), residenteMB() - antes);
            copia.clear();
            form.MainTable->Close();
        }

        // Reading the whole day again (the refresh button, and what every box cost before),
        // at the day's sizes from the largest down.
        std::printf("Time to read the whole day again (refresh button):\n");
        for (int m = int(marcos.size()) - 1; m >= 0; --m) {
            sql(admin.db,
                QStringLiteral(
                    "DELETE FROM kalda_pcp.producao_automatica WHERE id_producao_automatica > %1")
                    .arg(INICIO_SEQUENCIAS + marcos.at(m)));
            std::vector<double> tempos;
            for (int r = 0; r < 10; ++r) {
                const auto a = Relogio_t::now();
                form.btnatualizarClick();
                tempos.push_back(ms(a, Relogio_t::now()));
            }
            imprimirTempos(
                qPrintable(
                    QStringLiteral("at %1 rows of the day:").arg(form.ModeloMainTable->rowCount())),
                tempos);
        }
    }
    QSqlDatabase::database(QStringLiteral("host")).close();
    DesanexarConexaoPrincipal();
    host = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("host"));
    return resultado;
}
